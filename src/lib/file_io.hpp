// Whole-file reads, folder creation and existence checks on plain POSIX
// calls, each reporting the system error number so that callers can word
// their own messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara {

struct ReadBytes {
    std::string bytes;
    int error = 0;  // errno of the failed open or read; 0 on success
};

// The whole content of the file at path (links followed).
ReadBytes read_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text, or "read {path} failed: {error}".
Result<std::string> read_text(const std::filesystem::path& path);

// Writes all of bytes to the descriptor, retrying short and interrupted
// writes. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Data and metadata of the descriptor's file to stable storage (on macOS the
// full sync that reaches the platter). Returns 0 or the errno of the failure.
int full_sync(int fd);

// Creates path and every missing parent with the default mode (0777 less the
// umask). An existing folder is fine. Returns 0 or the errno of the failure.
int create_dir_all(const std::filesystem::path& path);

// Whether something exists at path, links followed; a failure to inspect
// counts as nothing.
bool exists_following_links(const std::filesystem::path& path);

}  // namespace kelvara
