// The web view's per-user storage (localStorage, IndexedDB, caches): the
// "webview" folder of the application's data directory, private to the user.
#pragma once

#include <filesystem>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::shell {

// <application support>/Kelvara Desktop/webview, created with mode 0700 where
// missing; the webview folder is set to 0700.
Result<std::filesystem::path> web_data_dir(const Environment& env);

}  // namespace kelvara::shell
