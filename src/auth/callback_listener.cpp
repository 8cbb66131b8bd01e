#include "auth/callback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "auth/callback_page.hpp"
#include "auth/callback_request.hpp"
#include "lib/os_error.hpp"

namespace kelvara::login {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kTimedOut = "authorization timed out; please try again";

// One accepted connection, closed when it goes away.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Milliseconds until the point, rounded up and at least 0, for poll().
int millis_until(Clock::time_point point) {
    auto left = std::chrono::ceil<milliseconds>(point - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

// Waits for the events on fd until the point; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point until) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, millis_until(until));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the next call report the failure
    }
}

enum class HeadEnd { Read, TimedOut };

// Reads the request head: pieces of at most kHeadReadSize bytes, each read
// bounded by the read time-out, until the head is complete, the peer closes
// or a read fails. A read failure or time-out is not an error: what has
// arrived is used. Only the end of the whole wait is reported.
HeadEnd read_head(int fd, const CallbackTimings& timings, std::string& head) {
    char buffer[kHeadReadSize];
    while (!head_complete(head)) {
        auto read_until = Clock::now() + timings.read_timeout;
        bool wait_ends_first = timings.deadline <= read_until;
        if (wait_ends_first) read_until = timings.deadline;
        if (!wait_for(fd, POLLIN, read_until))
            return wait_ends_first ? HeadEnd::TimedOut : HeadEnd::Read;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return HeadEnd::Read;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return HeadEnd::Read;
}

// Writes the whole answer; a peer that has gone away is not an error, and
// never raises SIGPIPE.
void write_all(int fd, std::string_view bytes, milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, until)) return;
        } else {
            return;
        }
    }
}

void answer(const Connection& connection, bool ok, milliseconds timeout) {
    write_all(connection.fd(), callback_page(ok), timeout);
    ::shutdown(connection.fd(), SHUT_WR);
}

}  // namespace

Result<CallbackListener> CallbackListener::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return err("cannot start local callback listener: " + os_error(errno));
    CallbackListener listener(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
        return err("cannot start local callback listener: " + os_error(errno));
    return listener;
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

CallbackListener::~CallbackListener() {
    close();
}

void CallbackListener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<std::uint16_t> CallbackListener::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return err("cannot read callback port: " + os_error(errno));
    return ntohs(address.sin_port);
}

Result<std::string> CallbackListener::callback_code(std::string_view expected_state,
                                                    const CallbackTimings& timings) {
    for (;;) {
        if (!wait_for(fd_, POLLIN, timings.deadline)) return err(kTimedOut);
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Nothing to take after all (the peer gave up before we got to
            // it), or a signal: wait again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            return err("local callback failed: " + os_error(errno));
        }
        Connection connection(fd);

        std::string head;
        if (read_head(connection.fd(), timings, head) == HeadEnd::TimedOut) return err(kTimedOut);
        if (head.empty()) continue;  // opened and closed without a word: no answer

        std::optional<Result<std::string>> result = read_callback(head, expected_state);
        if (!result) {
            answer(connection, false, timings.read_timeout);
            continue;
        }
        answer(connection, result->ok(), timings.read_timeout);
        return std::move(*result);
    }
}

}  // namespace kelvara::login
