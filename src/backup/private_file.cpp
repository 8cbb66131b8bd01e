#include "backup/private_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::backup {

Status set_private_permissions(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0600) != 0)
        return err("set file permissions failed: " + os_error(errno));
    return {};
}

Status set_private_dir_permissions(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0700) != 0)
        return err("set directory permissions failed: " + os_error(errno));
    return {};
}

Status detail::write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                  bool& created) {
    created = false;
    int fd;
    do {
        // O_EXCL with O_CREAT also refuses a symbolic link, dangling or not.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return err("create private file failed: " + os_error(errno));
    created = true;

    Status status;
    if (int error = write_all(fd, bytes)) {
        status = err("write private file failed: " + os_error(error));
    } else if (int sync_error = full_sync(fd)) {
        status = err("flush private file failed: " + os_error(sync_error));
    } else if (::fchmod(fd, 0600) != 0) {
        // Through the descriptor: whatever the umask left, and whatever has
        // meanwhile taken the name.
        status = err("set file permissions failed: " + os_error(errno));
    }
    ::close(fd);
    return status;
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    bool created = false;
    return detail::write_private_file(path, bytes, created);
}

}  // namespace kelvara::backup
