// Launch readiness: which tools can be opened right now, for the page's
// launch buttons.
#pragma once

#include <string_view>

#include "lib/json.hpp"
#include "platform/environment.hpp"

namespace kelvara::installer {

// Whether the tool can be launched: Claude Desktop when its app is found, a
// tool with launch programs when any of them is found, otherwise false.
bool can_launch(const Environment& env, std::string_view tool_id);

// The thirteen tool ids and "codex-desktop" (the Codex desktop app) mapped
// to booleans, keys in ascending byte order. Never fails.
OrderedJson launch_status(const Environment& env);

}  // namespace kelvara::installer
