// The journey scenario of kelvara-shell-probe: a new user's way through the
// real window, from the language gate to signing out.
#pragma once

#include "probe_steps.hpp"

namespace kelvara::probe {

void build_journey(Probe& probe);

}  // namespace kelvara::probe
