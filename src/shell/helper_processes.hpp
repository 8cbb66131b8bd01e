// WebKit's helper processes (the web process, the network process that keeps
// the page's storage) are children of the application. When the window is
// torn down they finish their writes and end on their own; the application
// waits for that, within a limit, before it ends itself. A start, in turn,
// waits until no process of an earlier run (one that was killed, say) holds
// the page's storage open any more. Two storage processes on the same
// storage at once is what made a start now and then find the stored
// settings missing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace kelvara::shell {

// The running (not yet ended) child processes of this process whose command
// name starts with "WebKit".
std::vector<pid_t> running_webkit_helpers();

// Waits until no WebKit helper process of this process runs any more, or the
// limit has passed, while `pump` keeps the caller's event sources served.
// Returns true when they all ended.
bool wait_for_webkit_helpers(std::chrono::milliseconds limit, void (*pump)());

// The processes other than this one that have a file under `dir` open.
std::vector<pid_t> processes_holding(const std::filesystem::path& dir);

// Waits until no other process has a file under `dir` open, or the limit has
// passed. Returns true when none holds one.
bool wait_until_released(const std::filesystem::path& dir, std::chrono::milliseconds limit);

}  // namespace kelvara::shell
