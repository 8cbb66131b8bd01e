// The life of the process: start-up, the window's event loop, and the end.
#pragma once

namespace kelvara {

// Builds the application context, starts the window shell and runs its event
// loop. Does not return while the application runs.
int run();

}  // namespace kelvara
