// WebKit's helper processes (the web process, the network process that keeps
// the page's storage) are children of the application. When the window is
// torn down they finish their writes and end on their own; the application
// waits for that, within a limit, before it ends itself, so that the next
// start never opens the page's storage while the previous one still holds it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace kelvara::shell {

// The running (not yet ended) child processes of this process whose command
// name starts with "WebKit".
std::vector<pid_t> running_webkit_helpers();

// Waits until no WebKit helper process of this process runs any more, or the
// limit has passed, while `pump` keeps the caller's event sources served.
// Returns true when they all ended.
bool wait_for_webkit_helpers(std::chrono::milliseconds limit, void (*pump)());

}  // namespace kelvara::shell
