#include "app/terminal_relay.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara {
namespace {

constexpr int kRelayed[] = {SIGINT, SIGHUP, SIGTERM};

volatile sig_atomic_t g_application = 0;

void relay(int signum) {
    if (g_application > 0) ::kill(g_application, signum);
}

bool has_controlling_terminal() {
    int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool ignored(int signum) {
    struct sigaction current {};
    return ::sigaction(signum, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The relay's life: hand the terminal's signals on until the application
// ends, then end the same way.
[[noreturn]] void relay_until_the_end(pid_t application, const sigset_t& mask) {
    g_application = application;
    for (int signum : kRelayed) {
        if (ignored(signum)) continue;
        struct sigaction action {};
        action.sa_handler = relay;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signum, &action, nullptr);
    }
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(application, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended < 0) ::_exit(1);
    if (WIFSIGNALED(status)) {
        const int signum = WTERMSIG(status);
        ::signal(signum, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signum);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signum);
        ::_exit(128 + signum);
    }
    ::_exit(WEXITSTATUS(status));
}

}  // namespace

void relay_terminal_signals() {
    if (!has_controlling_terminal()) return;
    // Held back across the split, so that none arriving in between is lost:
    // the relay takes them once its handlers are in place.
    sigset_t relayed, mask;
    sigemptyset(&relayed);
    for (int signum : kRelayed) sigaddset(&relayed, signum);
    ::sigprocmask(SIG_BLOCK, &relayed, &mask);
    const pid_t child = ::fork();
    if (child > 0) {
        // Either side may get here first; both ask the same.
        ::setpgid(child, child);
        relay_until_the_end(child, mask);
    }
    if (child == 0) {
        ::setpgid(0, 0);
        // A process group the terminal does not have in front: what the
        // application writes there still goes out, whatever the terminal's
        // settings say of background writers.
        ::signal(SIGTTOU, SIG_IGN);
    }
    // The application (or, when the split failed, this process as it was).
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace kelvara
