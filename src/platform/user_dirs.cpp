/*
 * Finds the user's temporary folder and checks a folder before it is written into. lstat makes a
 * link to a directory fail as "not a directory".
 */
#include "platform/user_dirs.hpp"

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

Status check_own_directory(const std::filesystem::path& path, mode_t forbidden_bits) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return err(os_error(errno));
    std::string shown = display_path(path);
    if (!S_ISDIR(info.st_mode)) return err(shown + " is not a directory");
    if (info.st_uid != ::geteuid()) return err(shown + " belongs to another user");
    // With mode 0755, forbidden 022 passes (0755 & 022 is 0), while 077 fails (0755 & 077 is 055).
    if ((info.st_mode & forbidden_bits) != 0) return err(shown + " is open to other users");
    return {};
}

}  // namespace kelvara
