#include "shell/helper_processes.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kelvara::shell {
namespace {

struct ProcessStat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ..."; comm may itself hold spaces
// and parentheses, so it ends at the last ')'.
bool read_stat(const std::filesystem::path& file, ProcessStat& out) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return false;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 4 > line.size()) {
        return false;
    }
    out.name = line.substr(open + 1, close - open - 1);
    out.state = line[close + 2];
    try {
        out.parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
    } catch (...) {
        return false;
    }
    return true;
}

// A running child of this process whose command name starts with `name`.
bool is_running_helper(pid_t pid, std::string_view name) {
    ProcessStat stat;
    if (!read_stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat", stat)) {
        return false;
    }
    // A zombie has ended; only its exit status is left for its parent.
    return stat.parent == ::getpid() && stat.state != 'Z' && stat.state != 'X' &&
           stat.name.starts_with(kAnyWebKitHelper) && stat.name.starts_with(name);
}

// Kills the helper with this id. Its id is pinned first (a process handle),
// then checked again, so that the signal cannot reach another process that
// took the id over meanwhile.
void kill_helper(pid_t pid, std::string_view name) {
    int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) {
        // Without process handles: an unreaped child keeps its id.
        if (is_running_helper(pid, name)) ::kill(pid, SIGKILL);
        return;
    }
    if (is_running_helper(pid, name)) {
        ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    }
    ::close(handle);
}

}  // namespace

std::vector<pid_t> running_webkit_helpers(std::string_view name) {
    std::vector<pid_t> helpers;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcessStat stat;
        if (!read_stat(it->path() / "stat", stat)) continue;  // gone meanwhile
        // A zombie has ended; only its exit status is left for its parent.
        if (stat.parent != self || stat.state == 'Z' || stat.state == 'X') continue;
        if (stat.name.starts_with(kAnyWebKitHelper) && stat.name.starts_with(name)) {
            helpers.push_back(static_cast<pid_t>(std::stol(pid)));
        }
    }
    return helpers;
}

bool wait_for_webkit_helpers(std::chrono::milliseconds limit, void (*pump)()) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pump) pump();
        if (running_webkit_helpers().empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool end_webkit_helpers(std::string_view name, std::chrono::milliseconds limit, void (*pump)()) {
    using namespace std::chrono_literals;
    for (pid_t pid : running_webkit_helpers(name)) kill_helper(pid, name);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pump) pump();
        if (running_webkit_helpers(name).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::vector<pid_t> processes_holding(const std::filesystem::path& dir) {
    std::vector<pid_t> holders;
    // The kernel shows open files by their real path.
    std::error_code real_ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(dir, real_ec);
    const std::string inside = ((real_ec ? dir : real).lexically_normal() / "").string();
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid == self ||
            pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Another user's processes, or one that has just ended: nothing to read.
        std::error_code fd_ec;
        for (std::filesystem::directory_iterator fd(it->path() / "fd", fd_ec), fd_end;
             !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
            std::error_code link_ec;
            std::filesystem::path target = std::filesystem::read_symlink(fd->path(), link_ec);
            if (!link_ec && target.string().starts_with(inside)) {
                holders.push_back(static_cast<pid_t>(std::stol(pid)));
                break;
            }
        }
    }
    return holders;
}

}  // namespace kelvara::shell
