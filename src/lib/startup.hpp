// The start-up hook and the start-up task.
#pragma once

#include "lib/environment.hpp"

namespace kelvara {

// Called once by the shell after it has created the window: spawns
// start_gateway_on_launch on the shared runtime and returns at once.
void setup_app(const Environment& env);

// Starts the local gateway when an API key is stored; reports a failed start
// on standard error.
void start_gateway_on_launch(const Environment& env);

}  // namespace kelvara
