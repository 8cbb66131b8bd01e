#include "platform/user_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara {

std::filesystem::path user_temp_dir(const EnvVars& vars) {
    if (auto value = vars.get_nonempty("TMPDIR")) return *value;
    return "/tmp";
}

int create_private_dir_all(const std::filesystem::path& path) {
    if (path.empty()) return 0;
    // mkdir's 0700 can only lose bits to the umask, never gain any; the
    // owner's are given back to the folder just made, not to one at its
    // name since (a link is not followed).
    auto made = [](const std::filesystem::path& dir) {
        return ::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    };
    if (::mkdir(path.c_str(), 0700) == 0) return made(path);
    int error = errno;
    if (error == ENOENT) {
        std::filesystem::path parent = path.parent_path();
        if (parent != path) {
            if (int parent_error = create_private_dir_all(parent)) return parent_error;
            if (::mkdir(path.c_str(), 0700) == 0) return made(path);
            error = errno;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return error;
}

Status check_own_directory(const std::filesystem::path& path, mode_t forbidden_bits) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return err(os_error(errno));
    std::string shown = display_path(path);
    if (!S_ISDIR(info.st_mode)) return err(shown + " is not a directory");
    if (info.st_uid != ::geteuid()) return err(shown + " belongs to another user");
    if ((info.st_mode & forbidden_bits) != 0) return err(shown + " is open to other users");
    return {};
}

}  // namespace kelvara
