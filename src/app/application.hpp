// The life of the process: start-up, the window's event loop, and the end.
#pragma once

#include "platform/environment.hpp"

namespace kelvara {

// The environment the application runs with on this platform: the process
// environment, the real home and the Linux stand-in platform.
Environment application_environment();

// Builds the application context, starts the window shell and runs its event
// loop. Does not return while the application runs.
int run();

}  // namespace kelvara
