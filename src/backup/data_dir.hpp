// The application data directory: "Kelvara Desktop" in the user's
// application-support directory, holding credentials.json and "backups".
#pragma once

#include <filesystem>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::backup {

inline constexpr const char* kDataDirName = "Kelvara Desktop";

// The data directory, created with its parents and set to mode 0700 on every
// call, or an error text.
Result<std::filesystem::path> data_dir(const Environment& env);

// Where the data directory is, without creating it or touching its mode: for
// lookups that only read what may already be there.
Result<std::filesystem::path> data_dir_location(const Environment& env);

}  // namespace kelvara::backup
