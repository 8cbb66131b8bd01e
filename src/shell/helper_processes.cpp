#include "shell/helper_processes.hpp"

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

}  // namespace

std::vector<pid_t> running_webkit_helpers() {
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
        if (stat.name.starts_with("WebKit")) helpers.push_back(static_cast<pid_t>(std::stol(pid)));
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

}  // namespace kelvara::shell
