// Scenarios of kelvara-shell-probe that span a restart (see the .cpp).
#pragma once

#include "probe_steps.hpp"

namespace kelvara::probe {

// The first screen the page shows ("gate" or "main"), the stored language,
// and with --value the gate's choice of that language.
void build_language(Probe& probe);

// Signed in: a new canvas gets an added node with the prompt --value, and a
// new name, 0.1 s before the quit; then --keys are typed through the X server
// into the other node's prompt, with the quit right after them.
void build_canvas_edit(Probe& probe);

// Signed in: the canvas list and the first canvas's nodes and prompts.
void build_canvas_read(Probe& probe);

}  // namespace kelvara::probe
