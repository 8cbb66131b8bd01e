#include "backup/atomic_write.hpp"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "backup/private_file.hpp"
#include "backup/temp_files.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::backup {
namespace {

// The path without trailing separators ("a/b/" names the same entry as "a/b").
std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

Result<std::filesystem::path> resolve_symlink(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved)
        return err("resolve symlink " + display_path(path) + " failed: " + os_error(errno));
    return std::filesystem::path(resolved.get());
}

}  // namespace

Status atomic_write(const std::filesystem::path& path, std::string_view bytes) {
    // 1. Where the bytes go: the path itself, or the final target of a link.
    std::filesystem::path target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return err("inspect " + display_path(path) + " failed: " + os_error(errno));
    } else if (S_ISLNK(info.st_mode)) {
        auto resolved = resolve_symlink(path);
        if (!resolved) return Error{resolved.error()};
        target = std::move(*resolved);
    }

    // 2. and 3. Its folder, created when missing.
    target = without_trailing_separators(target);
    if (!target.has_relative_path()) return err("config path has no parent directory");
    std::filesystem::path parent = target.parent_path();
    if (int error = create_dir_all(parent))
        return err("create config dir failed: " + os_error(error));

    // 4. The new content in a private temporary file beside the target,
    // mode 0600 already, so that the rename is the last step. It may hold
    // secrets, so it never outlives a failed write; those of writers that
    // were killed half way go first.
    remove_stale_temp_files(parent);
    std::filesystem::path temp = parent / temp_file_name();
    bool created = false;
    if (Status written = detail::write_private_file(temp, bytes, created); !written) {
        if (created) ::unlink(temp.c_str());
        return written;
    }

    // 5. The switch.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return err("replace config failed: " + os_error(error));
    }
    return {};
}

}  // namespace kelvara::backup
