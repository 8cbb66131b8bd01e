#include "auth/login_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "lib/os_error.hpp"
#include "platform/path_lookup.hpp"

namespace kelvara::login {
namespace {

using Clock = std::chrono::steady_clock;

// Reaps an opener that outlives the grace period, so it leaves no zombie.
void reap_later(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

Status open_in_browser(const Environment& env, const std::string& url,
                       std::chrono::milliseconds grace) {
    std::vector<std::string> argv = env.platform->open_command(url);
    const std::string& name = argv.front();
    auto program = find_on_path(*env.vars, name);
    if (!program) return err(name + " was not found on PATH");

    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = env.vars->snapshot();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The opener gets no standard input and its output goes nowhere (our
    // standard output may be a protocol channel); its standard error is ours.
    // SIGPIPE, ignored in this process, is back to its default there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int spawned =
        ::posix_spawn(&pid, program->c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return err("cannot start " + name + ": " + os_error(spawned));

    auto until = Clock::now() + grace;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (WIFEXITED(status))
                return err(name + " exited with status " + std::to_string(WEXITSTATUS(status)));
            return err(name + " was ended by signal " + std::to_string(WTERMSIG(status)));
        }
        if (done < 0 && errno != EINTR) return {};  // reaped elsewhere: it did start
        if (Clock::now() >= until) {
            reap_later(pid);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kelvara::login
