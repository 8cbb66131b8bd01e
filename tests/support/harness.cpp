#include "support/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/test_paths.hpp"

extern char** environ;

namespace kelvara::test {

Json HarnessRun::answer(int id) const {
    for (const Json& a : answers)
        if (a.contains("id") && a["id"] == id) return a;
    return Json();
}

std::string request(int id, const std::string& cmd, const Json& args) {
    return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

HarnessRun run_harness(const std::vector<std::string>& lines, const HarnessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& name : options.unset_env) env.erase(name);
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = headless_path().string();
    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

    std::string input;
    for (const auto& line : lines) input += line + "\n";
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    HarnessRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool out_open = true, err_open = true, in_open = true;
    if (input.empty()) {
        close(in_pipe[1]);
        in_open = false;
    }
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_open) { fds[n] = {in_pipe[1], POLLOUT, 0}; in_i = n++; }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0) continue;
        char buf[65536];
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t got = read(out_pipe[0], buf, sizeof buf);
            if (got <= 0) out_open = false; else run.stdout_text.append(buf, got);
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t got = read(err_pipe[0], buf, sizeof buf);
            if (got <= 0) err_open = false; else run.stderr_text.append(buf, got);
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t put = write(in_pipe[1], input.data() + written, input.size() - written);
            if (put > 0) written += put;
            if (put < 0 || written == input.size()) {
                close(in_pipe[1]);
                in_open = false;
            }
        }
    }
    if (in_open) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    std::istringstream out(run.stdout_text);
    std::string line;
    while (std::getline(out, line)) {
        Json parsed = Json::parse(line, nullptr, false);
        run.answers.push_back(parsed.is_discarded() ? Json(line) : parsed);
    }
    return run;
}

}  // namespace kelvara::test
