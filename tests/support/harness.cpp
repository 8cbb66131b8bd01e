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

namespace {

struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // the parent's ends of the three pipes
};

// Starts the harness with the test's environment changed by options.
Spawned spawn_harness(const HarnessOptions& options) {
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
    signal(SIGPIPE, SIG_IGN);
    return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

}  // namespace

HarnessRun run_harness(const std::vector<std::string>& lines, const HarnessOptions& options) {
    const Spawned child = spawn_harness(options);
    const pid_t pid = child.pid;

    std::string input;
    for (const auto& line : lines) input += line + "\n";
    std::size_t written = 0;
    fcntl(child.in, F_SETFL, O_NONBLOCK);

    HarnessRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    bool out_open = true, err_open = true, in_open = true;
    if (input.empty()) {
        close(child.in);
        in_open = false;
    }
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) { fds[n] = {child.out, POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {child.err, POLLIN, 0}; err_i = n++; }
        if (in_open) { fds[n] = {child.in, POLLOUT, 0}; in_i = n++; }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0) continue;
        char buf[65536];
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t got = read(child.out, buf, sizeof buf);
            if (got <= 0) out_open = false; else run.stdout_text.append(buf, got);
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t got = read(child.err, buf, sizeof buf);
            if (got <= 0) err_open = false; else run.stderr_text.append(buf, got);
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t put = write(child.in, input.data() + written, input.size() - written);
            if (put > 0) written += put;
            if (put < 0 || written == input.size()) {
                close(child.in);
                in_open = false;
            }
        }
    }
    if (in_open) close(child.in);
    close(child.out);
    close(child.err);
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

HarnessSession::HarnessSession(const HarnessOptions& options)
    : timeout_seconds_(options.timeout_seconds) {
    Spawned child = spawn_harness(options);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
    err_ = child.err;
}

HarnessSession::~HarnessSession() {
    finish();
}

bool HarnessSession::read_some(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (n == 0 || poll(fds, n, timeout_ms) <= 0) return false;
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        char buf[65536];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        bool is_out = fds[i].fd == out_;
        if (got > 0) {
            (is_out ? stdout_ : stderr_).append(buf, static_cast<std::size_t>(got));
        } else {
            close(fds[i].fd);
            (is_out ? out_ : err_) = -1;
        }
    }
    return true;
}

Json HarnessSession::call(int id, const std::string& cmd, const Json& args) {
    std::string line = request(id, cmd, args) + "\n";
    if (in_ < 0 || write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return Json();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
    for (;;) {
        std::size_t start = 0;
        for (std::size_t end; (end = stdout_.find('\n', start)) != std::string::npos;
             start = end + 1) {
            Json answer = Json::parse(stdout_.substr(start, end - start), nullptr, false);
            if (answer.is_object() && answer.contains("id") && answer["id"] == id) return answer;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || out_ < 0) return Json();
        read_some(static_cast<int>(left));
    }
}

int HarnessSession::finish() {
    if (pid_ < 0) return exit_status_;
    if (in_ >= 0) close(in_);
    in_ = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
    while (out_ >= 0 || err_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid_, SIGKILL);
            break;
        }
        read_some(static_cast<int>(left));
    }
    for (int* fd : {&out_, &err_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
}

}  // namespace kelvara::test
