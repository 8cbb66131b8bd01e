// Private files and folders: created new with mode 0600, folders set to 0700.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::backup {

// Writes a new file that must not exist yet (links included) with mode 0600,
// fully synced, its mode set through the descriptor before it is closed. On
// a failure after creating it the partial file stays.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Mode 0600 on path (links followed), or "set file permissions failed: {error}".
Status set_private_permissions(const std::filesystem::path& path);

// Mode 0700 on path (links followed), or "set directory permissions failed: {error}".
Status set_private_dir_permissions(const std::filesystem::path& path);

namespace detail {

// write_private_file that also says whether it created the file, so that a
// caller can remove what it created when a later step fails.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool& created);

}  // namespace detail

}  // namespace kelvara::backup
