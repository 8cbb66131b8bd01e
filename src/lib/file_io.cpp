#include "lib/file_io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            result.bytes.clear();
            break;
        }
        if (n == 0) break;
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return result;
}

int create_dir_all(const std::filesystem::path& path) {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int error = errno;
    if (error == ENOENT) {
        std::filesystem::path parent = path.parent_path();
        if (parent != path) {
            if (int parent_error = create_dir_all(parent)) return parent_error;
            if (::mkdir(path.c_str(), 0777) == 0) return 0;
            error = errno;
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
    if (read.error) return err("read " + display_path(path) + " failed: " + os_error(read.error));
    if (!is_valid_utf8(read.bytes))
        return err("read " + display_path(path) + " failed: stream did not contain valid UTF-8");
    return std::move(read.bytes);
}

}  // namespace kelvara
