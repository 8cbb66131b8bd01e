// The life of the process: start-up, the window's event loop, and the end.
#pragma once

#include "platform/environment.hpp"

namespace kelvara {

// The environment the application runs with on this platform: the process
// environment, the real home and the Linux stand-in platform.
Environment application_environment();

// Makes this process the one copy of the application for the user's data
// folder, answering later starts by presenting its window. When another copy
// runs, asks it to present its window and ends this process with status 0.
// When the data folder cannot be had, or the claim cannot be made, writes
// the fatal message to standard error and ends this process with status 101:
// the application never runs without the claim.
void claim_single_copy(const Environment& env);

// Builds the application context, starts the window shell and runs its event
// loop. Does not return while the application runs.
int run();

}  // namespace kelvara
