#include "backup/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "lib/file_io.hpp"

namespace kelvara::backup {
namespace {

constexpr std::string_view kPrefix = ".zavo-tmp-";

// A start time read from whole seconds of boot time may be up to a second
// off: a file must be older than the process by more than this before the
// process is taken for a newcomer that reuses its writer's id.
constexpr std::int64_t kStartTimeSlackNanos = 2'000'000'000;

std::int64_t epoch_nanos() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t nanos;
    if (now.tv_sec < 0 ||
        __builtin_mul_overflow(static_cast<std::int64_t>(now.tv_sec), 1'000'000'000, &nanos) ||
        __builtin_add_overflow(nanos, static_cast<std::int64_t>(now.tv_nsec), &nanos))
        return 0;
    return nanos;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// When the process with this id started, in nanoseconds since the Unix
// epoch; none when that cannot be told.
std::optional<std::int64_t> process_start_nanos(pid_t pid) {
#ifdef __APPLE__
    int query[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
    struct kinfo_proc info {};
    std::size_t size = sizeof info;
    if (::sysctl(query, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
    const timeval& start = info.kp_proc.p_starttime;
    return static_cast<std::int64_t>(start.tv_sec) * 1'000'000'000 +
           static_cast<std::int64_t>(start.tv_usec) * 1'000;
#else
    // Field 22 of /proc/{pid}/stat: clock ticks from boot to the start; the
    // boot time is the "btime" line of /proc/stat. The command name (field
    // 2) is in parentheses and may itself hold blanks and parentheses.
    ReadBytes stat_file = read_bytes("/proc/" + std::to_string(pid) + "/stat");
    if (stat_file.failed()) return std::nullopt;
    std::string line = stat_file.bytes.substr(0, stat_file.bytes.find('\n'));
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
        if (index == 22) {
            auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
            if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        }
    }

    ReadBytes boot_read = read_bytes("/proc/stat");
    if (boot_read.failed()) return std::nullopt;
    std::istringstream boot_file(boot_read.bytes);
    long long boot_seconds = -1;
    while (std::getline(boot_file, line)) {
        if (line.rfind("btime ", 0) == 0) {
            boot_seconds = std::stoll(line.substr(6));
            break;
        }
    }
    long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (boot_seconds < 0 || ticks_per_second <= 0) return std::nullopt;
    return static_cast<std::int64_t>(boot_seconds) * 1'000'000'000 +
           static_cast<std::int64_t>(ticks) * (1'000'000'000 / ticks_per_second);
#endif
}

// Whether the process that wrote a file last changed at `written` (ns since
// the epoch) under the id `pid` is certainly gone.
bool writer_is_gone(pid_t pid, std::int64_t written) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A process with that id runs (EPERM: one of another user). It is the
    // writer unless it started after the file was last written.
    auto started = process_start_nanos(pid);
    return started && *started > written + kStartTimeSlackNanos;
}

}  // namespace

std::filesystem::path temp_file_name() {
    return std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(epoch_nanos());
}

std::optional<pid_t> temp_file_writer(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view pid_text = name.substr(0, dash);
    if (!all_digits(pid_text) || !all_digits(name.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

void remove_stale_temp_files(const std::filesystem::path& folder) {
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return;
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        auto pid = temp_file_writer(entry->d_name);
        if (!pid) continue;
        struct stat info {};
        if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
#ifdef __APPLE__
        const timespec& modified = info.st_mtimespec;
#else
        const timespec& modified = info.st_mtim;
#endif
        std::int64_t written =
            static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec;
        if (writer_is_gone(*pid, written)) ::unlinkat(dir_fd, entry->d_name, 0);
    }
}

}  // namespace kelvara::backup
