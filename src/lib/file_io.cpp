#include "lib/file_io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int full_sync(int fd) {
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd) == 0 ? 0 : errno;
}

ReadBytes read_bytes(const std::filesystem::path& path) {
    ReadBytes result;
    auto fail = [&result](ReadFailure failure, int error = 0) {
        result.bytes.clear();
        result.bytes.shrink_to_fit();
        result.failure = failure;
        result.error = error;
        return std::move(result);
    };
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for
    // one. It changes nothing for a regular file.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int error = errno;
        // A socket cannot be opened at all: say what it is.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return fail(ReadFailure::NotRegular);
        return fail(ReadFailure::System, error);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(ReadFailure::System, errno);
    if (S_ISDIR(info.st_mode)) return fail(ReadFailure::System, EISDIR);
    if (!S_ISREG(info.st_mode)) return fail(ReadFailure::NotRegular);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > kMaxReadBytes)
        return fail(ReadFailure::TooLarge);
    result.bytes.reserve(static_cast<std::size_t>(info.st_size));

    // The size may change under us (or be reported as 0, as for files of
    // /proc): the limit holds for what is actually read.
    char buffer[64 * 1024];
    for (;;) {
        std::size_t room = kMaxReadBytes + 1 - result.bytes.size();
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ReadFailure::System, errno);
        }
        if (n == 0) break;
        result.bytes.append(buffer, static_cast<std::size_t>(n));
        if (result.bytes.size() > kMaxReadBytes) return fail(ReadFailure::TooLarge);
    }
    return result;
}

std::string read_failure_text(const ReadBytes& read) {
    switch (read.failure) {
        case ReadFailure::None:
            return {};
        case ReadFailure::System:
            return os_error(read.error);
        case ReadFailure::NotRegular:
            return "not a regular file";
        case ReadFailure::TooLarge:
            return "larger than the " + std::to_string(kMaxReadBytes >> 20) + " MiB limit";
    }
    return {};
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only a file system without the flag falls through to the link.
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int create_dir_all(const std::filesystem::path& path, bool private_dirs) {
    if (path.empty()) return 0;
    // mkdir's mode can only lose bits to the umask, never gain any; a private
    // folder gets the owner's back, on the folder just made and not on one
    // put at its name since (a link is not followed).
    const mode_t mode = private_dirs ? 0700 : 0777;
    auto make = [&](const std::filesystem::path& dir) -> int {
        if (::mkdir(dir.c_str(), mode) != 0) return errno;
        if (private_dirs && ::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        return 0;
    };
    int error = make(path);
    if (error == 0) return 0;
    if (error == ENOENT) {
        std::filesystem::path parent = path.parent_path();
        if (parent != path) {
            if (int parent_error = create_dir_all(parent, private_dirs)) return parent_error;
            error = make(path);
            if (error == 0) return 0;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return error;
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> read_text(const std::filesystem::path& path) {
    ReadBytes read = read_bytes(path);
    if (read.failed())
        return err("read " + display_path(path) + " failed: " + read_failure_text(read));
    if (!is_valid_utf8(read.bytes))
        return err("read " + display_path(path) + " failed: stream did not contain valid UTF-8");
    return std::move(read.bytes);
}

}  // namespace kelvara
