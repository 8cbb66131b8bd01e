// Child processes for the window tests: the probe, the application and the
// tools that look at them, with their output in files; and the steps a probe
// run reported.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace kelvara::test {

using namespace std::chrono_literals;

inline std::filesystem::path artifacts_dir() {
    std::filesystem::path dir = binary_dir() / "artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

// A child process with its output in files, so that WebKit's helper
// processes, which inherit them, can never hold a test up. It starts as a
// terminal's shell starts a program in the foreground: every signal at its
// default and none blocked, whatever this test process was started with; in
// `work_dir` when one is given. `on_terminal`: it starts as a terminal
// starts its shell, in a session of its own whose controlling terminal is a
// new pseudo-terminal (its standard input), held open until the child ends.
class Child {
public:
    Child(std::vector<std::string> args, const std::map<std::string, std::string>& env_changes,
          const std::filesystem::path& output_dir, const std::string& name,
          const std::filesystem::path& work_dir = {}, bool on_terminal = false)
        : out_path_(output_dir / (name + ".out")), err_path_(output_dir / (name + ".err")) {
        std::map<std::string, std::string> env;
        for (char** e = environ; e && *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [key, value] : env_changes) {
            if (value.empty()) {
                env.erase(key);
            } else {
                env[key] = value;
            }
        }
        std::vector<std::string> env_strings;
        for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
        std::vector<char*> envp, argv;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);

        std::string terminal = "/dev/null";
        if (on_terminal) {
            terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) return;
            terminal = ::ptsname(terminal_);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A session leader that opens a terminal without O_NOCTTY makes it
        // its controlling terminal.
        posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(),
                                         on_terminal ? O_RDWR : O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                            (on_terminal ? POSIX_SPAWN_SETSID : 0));
        int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }

    ~Child() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) ::close(terminal_);
    }

    // The exit status, or -1 when it was killed or did not end in time.
    int wait(std::chrono::milliseconds limit = 90s) {
        if (pid_ <= 0) return -1;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!finished_) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                finished_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                finished_ = true;
                status_ = -1;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

    bool running() {
        if (finished_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            finished_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !finished_;
    }

    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    bool finished_ = false;
    int status_ = -1;
    std::filesystem::path out_path_, err_path_;
};

// Runs a short command to its end; returns its status and standard output.
inline std::pair<int, std::string> run_tool(std::vector<std::string> args,
                                            const std::filesystem::path& dir,
                                            std::chrono::milliseconds limit = 30s) {
    Child child(std::move(args), {}, dir, "tool");
    int status = child.wait(limit);
    return {status, child.out()};
}

// The steps a probe run reported, by name.
inline std::map<std::string, Json> steps_of(const std::string& output) {
    std::map<std::string, Json> steps;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("step")) steps[parsed["step"]] = parsed["value"];
    }
    return steps;
}

}  // namespace kelvara::test
