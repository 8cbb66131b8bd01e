// Whole-file reads, folder creation and existence checks on plain POSIX
// calls, each reporting the system error number so that callers can word
// their own messages.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara {

// Whole-file reads stop here. No configuration or credentials file comes
// near it; a file that does is refused rather than held in memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

enum class ReadFailure {
    None,
    System,      // the open or a read failed: see error
    NotRegular,  // a FIFO, device or socket: never read
    TooLarge,    // more than kMaxReadBytes
};

struct ReadBytes {
    std::string bytes;
    ReadFailure failure = ReadFailure::None;
    int error = 0;  // errno of a System failure

    bool failed() const { return failure != ReadFailure::None; }
};

// The whole content of the regular file at path (links followed), at most
// kMaxReadBytes. The file is opened without blocking and inspected through
// its descriptor before anything is read, so a FIFO or a device answers at
// once. A directory fails as reading one does (EISDIR).
ReadBytes read_bytes(const std::filesystem::path& path);

// Why a read failed, to follow "failed: " in a message: the system error
// text, "not a regular file" or "larger than the 64 MiB limit".
std::string read_failure_text(const ReadBytes& read);

// The whole file as UTF-8 text, or "read {path} failed: {error}".
Result<std::string> read_text(const std::filesystem::path& path);

// Writes all of bytes to the descriptor, retrying short and interrupted
// writes. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Data and metadata of the descriptor's file to stable storage (on macOS the
// full sync that reaches the platter). Returns 0 or the errno of the failure.
int full_sync(int fd);

// Moves from to the name to, which must not exist yet (an existing entry,
// links included, is never replaced): one atomic step where the file system
// offers it, else a hard link at the new name and the old name removed.
// Returns 0 or the errno of the failure (EEXIST: the name is taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates path and every missing parent with the default mode (0777 less the
// umask), or, with `private_dirs`, each folder it makes 0700 whatever the
// umask. An existing folder is fine and left as it is. Returns 0 or the errno
// of the failure.
int create_dir_all(const std::filesystem::path& path, bool private_dirs = false);

// Whether something exists at path, links followed; a failure to inspect
// counts as nothing.
bool exists_following_links(const std::filesystem::path& path);

}  // namespace kelvara
