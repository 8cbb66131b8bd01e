#include "backup/backups.hpp"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "backup/atomic_write.hpp"
#include "backup/data_dir.hpp"
#include "backup/private_file.hpp"
#include "backup/temp_files.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::backup {
namespace {

namespace fs = std::filesystem;

// A second backup of the same name within one millisecond collides with the
// first; it is taken again with a fresh stamp, a moment later.
constexpr int kStampAttempts = 100;
constexpr auto kStampRetryPause = std::chrono::microseconds(100);

// The last component of path if it is UTF-8, else "config".
std::string backup_name(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string name = fs::path(text).filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "config";
    return name;
}

Status make_private_dir(const fs::path& dir, const char* what) {
    if (int error = create_dir_all(dir)) return err(std::string(what) + os_error(error));
    return set_private_dir_permissions(dir);
}

// Prunes folder down to the newest files, never deleting keep (the backup
// just written, whatever its name says about its age).
Status prune(const fs::path& folder, const fs::path* keep) {
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return err("read backup dir failed: " + os_error(errno));

    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A backup still being written is not one of the kept.
        if (temp_file_writer(name)) continue;
        struct stat info {};
        if (::stat((folder / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    std::size_t remaining = names.size();
    for (const std::string& name : names) {
        if (remaining <= kBackupsKept) break;
        fs::path path = folder / name;
        if (keep && path == *keep) continue;
        ::unlink(path.c_str());  // a failed deletion is ignored
        --remaining;
    }
    return {};
}

}  // namespace

std::string detail::backup_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(when);
    auto millis = duration_cast<milliseconds>(when - seconds).count();
    time_t t = system_clock::to_time_t(seconds);
    tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    std::snprintf(text + n, sizeof text - n, "-%03d", static_cast<int>(millis));
    return text;
}

Result<std::optional<fs::path>> detail::backup_file(const Environment& env, std::string_view tool,
                                                    const fs::path& path, const Clock& now) {
    if (!exists_following_links(path)) return std::optional<fs::path>();

    auto data = data_dir(env);
    if (!data) return Error{data.error()};
    fs::path backups = *data / "backups";
    if (Status s = make_private_dir(backups, "create backup dir failed: "); !s)
        return Error{s.error()};
    fs::path folder = backups / fs::path(std::string(tool));
    if (Status s = make_private_dir(folder, "create tool backup dir failed: "); !s)
        return Error{s.error()};

    std::string name = backup_name(path);
    ReadBytes source = read_bytes(path);
    if (source.failed()) {
        if (source.failure == ReadFailure::System)
            return err("backup read failed: " + os_error(source.error));
        return err("backup read failed: " + display_path(path) + " is " +
                   read_failure_text(source));
    }

    // The copy is written whole under a temporary name and only then given
    // its backup name, so that a backup that exists is complete: a cut-short
    // one would count toward the ten kept and push a good one out.
    remove_stale_temp_files(folder);
    fs::path temp = folder / temp_file_name();
    bool created = false;
    if (Status written = detail::write_private_file(temp, source.bytes, created); !written) {
        if (created) ::unlink(temp.c_str());
        return Error{written.error()};
    }
    fs::path backup;
    for (int attempt = 1;; ++attempt) {
        backup = folder / (backup_stamp(now()) + "-" + name);
        int error = rename_no_replace(temp, backup);
        if (error == 0) break;
        if (error != EEXIST || attempt == kStampAttempts) {
            ::unlink(temp.c_str());
            return err("create private file failed: " + os_error(error));
        }
        std::this_thread::sleep_for(kStampRetryPause);
    }

    if (Status s = prune(folder, &backup); !s) return Error{s.error()};
    return std::optional<fs::path>(backup);
}

Result<std::optional<fs::path>> backup_file(const Environment& env, std::string_view tool,
                                            const fs::path& path) {
    return detail::backup_file(env, tool, path, [] { return std::chrono::system_clock::now(); });
}

Status prune_backups(const fs::path& folder) {
    return prune(folder, nullptr);
}

Status restore(const fs::path& backup, const fs::path& target) {
    ReadBytes read = read_bytes(backup);
    if (read.failed()) return err("read backup failed: " + read_failure_text(read));
    return atomic_write(target, read.bytes);
}

}  // namespace kelvara::backup
