#include "agents/minimax/config_lock.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "lib/os_error.hpp"

namespace kelvara::agents::minimax {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr const char* kLive =
    "MiniMax Code is running and holds a config lock; close it and retry.";

// Whether the lock is alive: younger than eleven whole seconds, dated in the
// future, or of an age that cannot be read (links followed).
bool live(const fs::path& lock, Clock::time_point now) {
    struct stat info {};
    if (::stat(lock.c_str(), &info) != 0) return true;
    auto modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (modified > now) return true;
    return std::chrono::floor<std::chrono::seconds>(now - modified) <= kStaleAfter;
}

// Removes a stale lock: a directory with its contents, anything else (a
// symbolic link included, not its target) as a file.
Status reclaim(const fs::path& lock) {
    struct stat info {};
    if (::lstat(lock.c_str(), &info) != 0)
        return err("cannot inspect a stale MiniMax Code config lock: " + os_error(errno));
    std::error_code ec;
    if (S_ISDIR(info.st_mode)) {
        fs::remove_all(lock, ec);
    } else if (::unlink(lock.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
    }
    if (ec) return err("cannot reclaim a stale MiniMax Code config lock: " + os_error(ec));
    return {};
}

}  // namespace

ConfigLock::~ConfigLock() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
}

fs::path lock_path(const fs::path& config_file) {
    return fs::path(config_file.native() + ".lock");
}

Result<ConfigLock> acquire_config_lock(const fs::path& config_file) {
    return detail::acquire_config_lock(config_file, Clock::now());
}

namespace detail {

Result<ConfigLock> acquire_config_lock(const fs::path& config_file, Clock::time_point now) {
    fs::path lock = lock_path(config_file);
    if (::mkdir(lock.c_str(), 0777) == 0) return ConfigLock(lock);
    if (errno != EEXIST) return err("cannot acquire MiniMax Code config lock: " + os_error(errno));

    if (live(lock, now)) return err(kLive);
    if (Status removed = reclaim(lock); !removed) return err(removed.error());
    if (::mkdir(lock.c_str(), 0777) != 0)
        return err("cannot acquire MiniMax Code config lock: " + os_error(errno));
    return ConfigLock(lock);
}

}  // namespace detail

}  // namespace kelvara::agents::minimax
