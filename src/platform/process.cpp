#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "lib/os_error.hpp"

namespace kelvara {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
#ifdef __APPLE__
    if (::pipe(fds) != 0) return err(os_error(errno));
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error(errno));
#endif
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Owns the spawn attribute objects for the duration of one start. Whatever
// this process holds or has set, the child starts clean: every signal at its
// default action (this process ignores SIGPIPE, and may have been started
// with SIGCHLD ignored), none blocked, and no descriptor but 0, 1 and 2.
// (glibc's spawn leaves its two internal signals, 32 and 33, ignored: they
// are the C library's own, set up again by a program's C library when it
// uses them.)
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        sigset_t no_mask;
        sigemptyset(&no_mask);
        posix_spawnattr_setsigmask(&attr, &no_mask);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Starts `program` (absolute) with these arguments after its name and
    // this whole environment. Called once the file actions have placed
    // every descriptor the child keeps at 0, 1 or 2.
    Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                        std::vector<std::string> env) {
        if (!program.is_absolute()) return err(os_error(ENOENT));
        if (int rc = close_everything_else(); rc != 0) return err(os_error(rc));
        posix_spawnattr_setflags(&attr, flags);
        std::vector<std::string> argv_strings;
        argv_strings.push_back(program.string());
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv = c_strings(argv_strings);
        std::vector<char*> envp = c_strings(env);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
        if (rc != 0) return err(os_error(rc));
        return pid;
    }

private:
    // Descriptors above 2 are closed in the child, close-on-exec or not: a
    // descriptor opened without it, by a library or by another thread
    // between its open and its fcntl, stays with this process.
    int close_everything_else() {
#if defined(__APPLE__)
        for (int fd = 0; fd <= 2; ++fd) {
            if (int rc = posix_spawn_file_actions_addinherit_np(&actions, fd); rc != 0) return rc;
        }
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
        return 0;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
#error "no way to close a started program's other descriptors on this system"
#endif
    }
};

// Reads what is available into `into`; closes the descriptor at end of file.
void drain(Fd& fd, std::string& into) {
    char buffer[16384];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
    }
}

// Reads whatever is ready right now, without waiting for more. The pipe
// holds far less than the rounds read, so a writer that never stops cannot
// keep this going.
void drain_ready(Fd& fd, std::string& into) {
    for (int round = 0; round < 64 && fd.open(); ++round) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;
        drain(fd, into);
    }
}

// Collects a child that has ended or will end soon.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessRequest& request) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return err(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return err(err_pipe.error());
    std::optional<Pipe> in_pipe;
    if (request.stdin_text) {
        auto made = make_pipe();
        if (!made) return err(made.error());
        in_pipe = std::move(*made);
    }

    SpawnSetup setup;
    if (in_pipe) {
        posix_spawn_file_actions_adddup2(&setup.actions, in_pipe->read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), 2);
    if (request.cwd) {
        int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd->c_str());
        if (rc != 0) return err(os_error(rc));
    }
    // Its own process group.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    setup.flags |= POSIX_SPAWN_SETPGROUP;

    auto spawned = setup.spawn(request.program, request.args, request.env);
    if (!spawned) return err(spawned.error());
    pid_t pid = *spawned;

    // The child holds its own copies of these ends now.
    out_pipe->write.reset();
    err_pipe->write.reset();
    Fd in_write;
    std::string_view pending_input;
    if (in_pipe) {
        in_pipe->read.reset();
        in_write = std::move(in_pipe->write);
        ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
        pending_input = *request.stdin_text;
        if (pending_input.empty()) in_write.reset();
    }

    ProcessOutput output;
    Fd& out_fd = out_pipe->read;
    Fd& err_fd = err_pipe->read;
    std::optional<Clock::time_point> deadline;
    if (request.timeout) deadline = Clock::now() + *request.timeout;

    // The deadline holds until the program itself has exited, whatever
    // happens to its pipes: a program that closes them and keeps running is
    // still watched, and is killed at the deadline like any other. When it
    // has exited but something it started still holds the pipes open, what
    // is already written is collected and the wait ends there.
    constexpr int kExitCheckMs = 100;
    int idle_ms = 1;  // between checks once no pipe is left to wait on
    int status = 0;
    for (;;) {
        int wait_ms = kExitCheckMs;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                output.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), kExitCheckMs));
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (out_fd.open()) fds[count++] = {out_fd.get(), POLLIN, 0};
        if (err_fd.open()) fds[count++] = {err_fd.get(), POLLIN, 0};
        if (in_write.open()) fds[count++] = {in_write.get(), POLLOUT, 0};
        if (count == 0) {
            // Nothing to read: the pipes closed just before the program
            // exits, as a rule, so look again soon, then less and less often.
            wait_ms = std::min(wait_ms, idle_ms);
            idle_ms = std::min(idle_ms * 2, kExitCheckMs);
        }
        int ready = ::poll(fds, count, wait_ms);
        if (ready < 0 && errno != EINTR) {
            output.wait_error = os_error(errno);
            ::kill(-pid, SIGKILL);
            reap(pid);
            return output;
        }
        for (nfds_t k = 0; ready > 0 && k < count; ++k) {
            if (fds[k].revents == 0) continue;
            if (fds[k].fd == out_fd.get()) {
                drain(out_fd, output.stdout_text);
            } else if (fds[k].fd == err_fd.get()) {
                drain(err_fd, output.stderr_text);
            } else if (fds[k].fd == in_write.get()) {
                ssize_t n = ::write(in_write.get(), pending_input.data(), pending_input.size());
                if (n > 0) {
                    pending_input.remove_prefix(static_cast<std::size_t>(n));
                    if (pending_input.empty()) in_write.reset();
                } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    in_write.reset();  // the child closed its input
                }
            }
        }
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            drain_ready(out_fd, output.stdout_text);
            drain_ready(err_fd, output.stderr_text);
            break;
        }
        if (waited < 0 && errno != EINTR) {
            // The program's end cannot be learned (it was reaped elsewhere):
            // that is no success.
            output.wait_error = os_error(errno);
            return output;
        }
    }

    if (output.timed_out) {
        ::kill(-pid, SIGKILL);
        reap(pid);
        return output;
    }
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
    return output;
}

Result<DetachedStart> start_detached(const DetachedRequest& request) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (request.own_session) {
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
        setup.flags |= POSIX_SPAWN_SETSID;
    }
    auto spawned = setup.spawn(request.program, request.args, request.env);
    if (!spawned) return err(spawned.error());
    pid_t pid = *spawned;

    DetachedStart start;
    auto until = Clock::now() + request.grace;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            start.ended = true;
            if (WIFEXITED(status)) {
                start.exit_code = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                start.signal = WTERMSIG(status);
            }
            return start;
        }
        if (done < 0 && errno != EINTR) return start;  // reaped elsewhere: it did start
        if (Clock::now() >= until) {
            std::thread([pid] { reap(pid); }).detach();
            return start;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kelvara
