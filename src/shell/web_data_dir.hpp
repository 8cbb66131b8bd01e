// The web view's per-user storage (localStorage, IndexedDB, caches): the
// "webview" folder of the application's data directory, private to the user.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::shell {

// The "webview" folder of the data directory (backup::data_dir, which is
// created where missing and set to 0700, or the error it gives: never a
// folder relative to the working folder); the webview folder is created
// where missing and set to 0700.
Result<std::filesystem::path> web_data_dir(const Environment& env);

// Whether a process other than this one and its own WebKit helpers has a
// file under `dir` open.
bool held_by_another_process(const std::filesystem::path& dir);

// Calls `ready` from the main loop once no other process has a file under
// `dir` open, or once `limit` has passed. A copy of the application that was
// killed leaves its storage process behind for a moment while it closes its
// databases; a page that opened them meanwhile could read them as empty. The
// caller does not wait: the loop goes on, the window with it.
void when_released(const std::filesystem::path& dir, std::chrono::milliseconds limit,
                   std::function<void()> ready);

}  // namespace kelvara::shell
