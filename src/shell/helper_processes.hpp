// WebKit's helper processes (the web process, the network process that keeps
// the page's storage) are children of the application. When the window is
// torn down they finish their writes and end on their own; the application
// waits for that, within a limit, and ends those that outstay it (or that run
// a page that stopped answering), so that none outlives it. A start, in turn,
// waits until no process of an earlier run (one that was killed, say) holds
// the page's storage open any more. The storage process of a run outlives
// the window by a moment while it closes its databases; a new run's storage
// process must not open them before that has finished, or the page may read
// its stored settings before they are there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kelvara::shell {

// Command names, as the kernel shows them (cut to 15 characters): every
// helper's, and that of the web processes, which run the page.
inline constexpr std::string_view kAnyWebKitHelper = "WebKit";
inline constexpr std::string_view kWebProcessName = "WebKitWebProces";

// The running (not yet ended) child processes of this process whose command
// name starts with `name` (a prefix starting with "WebKit").
std::vector<pid_t> running_webkit_helpers(std::string_view name = kAnyWebKitHelper);

// Waits until no WebKit helper process of this process runs any more, or the
// limit has passed, while `pump` keeps the caller's event sources served.
// Returns true when they all ended.
bool wait_for_webkit_helpers(std::chrono::milliseconds limit, void (*pump)());

// Ends the running helpers whose command name starts with `name` (see
// running_webkit_helpers), each by its id, and waits until they are gone, at
// most `limit`, while `pump` keeps the caller's event sources served. A
// stopped or busy process ends all the same. Returns true when they all ended.
bool end_webkit_helpers(std::string_view name, std::chrono::milliseconds limit, void (*pump)());

// The processes other than this one that have a file under `dir` open.
std::vector<pid_t> processes_holding(const std::filesystem::path& dir);

}  // namespace kelvara::shell
