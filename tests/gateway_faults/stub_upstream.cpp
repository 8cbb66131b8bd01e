/*
 * Runs a loopback HTTP server for tests that answers each request with the stream its plan
 * describes and can cut that stream off part-way. The constructor binds and starts one acceptor
 * thread, which hands each accepted socket to a detached thread running serve; serve reads
 * requests, looks up a plan by the body's model field and calls answer to write it. The plans, the
 * count of live connection threads and the condition variable the destructor waits on share one
 * mutex, while the fault and connection counts are atomics. Plans should be added before the
 * requests that name them arrive, since an unknown model gets a 404.
 */
#include "gateway_faults/stub_upstream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "lib/json.hpp"

namespace kelvara::test::gateway_faults {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 50ms;  // how often a waiting thread looks at the stop flag
// How long serve waits for a request's bytes, both for the first request and again after each read
// while a request is arriving; after an answer the shorter idle_close_ applies instead.
constexpr auto kFirstRequest = 30s;

// Finds the Content-Length value by searching a lowercased copy, so the header name matches in any
// case, while the digits are read from the original. The name must follow a CRLF, so only header
// lines match, never the request line. Example: in "POST / HTTP/1.1\r\nContent-Length: 42\r\n" the
// match starts at the CRLF, 17 characters later sits " 42\r\n", and stoul skips the space and
// stops at the CR, giving 42. No header gives nullopt, which callers treat as an empty body.
std::optional<std::size_t> content_length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(head.substr(at + 17));
}

// With lingering on and a zero timeout, close sends a TCP reset and drops unsent data instead of a
// normal FIN; this is how a Reset plan breaks the stream.
void reset_and_close(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

}  // namespace

StubUpstream::StubUpstream(std::chrono::milliseconds idle_close) : idle_close_(idle_close) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port, and getsockname then
    // reads it back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 512) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("the stub service cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, after port_ and listener_ are set, because the thread uses both at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

StubUpstream::~StubUpstream() {
    // The order matters. The flag makes the acceptor and every connection thread give up within
    // one tick. The join guarantees that no new connection thread is started. Only after both is
    // the wait for serving_ to reach zero sure to end.
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
    std::unique_lock lock(mutex_);
    // Connection threads are detached, so this wait is what keeps them from touching members after
    // the object is gone.
    all_done_.wait(lock, [this] { return serving_ == 0; });
}

std::string StubUpstream::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// A plan whose id is already present replaces the earlier one; a request finds its plan when its
// model field equals this id.
void StubUpstream::add(const StreamPlan& plan) {
    std::lock_guard lock(mutex_);
    plans_[plan.id] = plan;
}

void StubUpstream::accept_loop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // Polling with a tick timeout instead of blocking in accept lets the loop see stopping_
        // within 50 ms.
        if (::poll(&waiting, 1, static_cast<int>(kTick.count())) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        {
            // Counted before the thread starts, under the same mutex the destructor waits on, so
            // the destructor cannot see zero while a thread is about to run.
            std::lock_guard lock(mutex_);
            ++serving_;
        }
        std::thread([this, fd] {
            serve(fd);
            // By now serve has closed the socket on every path; the last thread to finish wakes
            // the destructor.
            std::lock_guard lock(mutex_);
            if (--serving_ == 0) all_done_.notify_all();
        }).detach();
    }
}

// Writes the whole buffer without ever blocking. MSG_DONTWAIT makes a full socket buffer return
// EAGAIN, after which it waits up to one tick for room and retries, checking stopping_ each time.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. It returns false
// on any other send error or once stopping.
bool StubUpstream::send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (stopping_) return false;
        pollfd writable{fd, POLLOUT, 0};
        ::poll(&writable, 1, static_cast<int>(kTick.count()));
    }
    return true;
}

void StubUpstream::serve(int fd) {
    // Holds bytes read but not yet consumed. Because only the handled request is erased, the bytes
    // of a following pipelined request survive and are served without another read.
    std::string received;
    auto idle_limit = Clock::now() + kFirstRequest;
    for (;;) {
        // One request: the head, then as many body bytes as it announces.
        std::size_t head_end = std::string::npos;
        std::optional<std::size_t> length;
        while (!stopping_) {
            // Checked before polling, so a complete request already in the buffer is handled at
            // once. Example: with the blank line found at 100 and Content-Length 5, the request
            // needs 109 bytes and its body is bytes 104 to 108.
            head_end = received.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                length = content_length(received.substr(0, head_end + 2));
                if (received.size() >= head_end + 4 + length.value_or(0)) break;
            }
            if (Clock::now() >= idle_limit) break;
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(kTick.count())) <= 0) continue;
            char buffer[16384];
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the peer closed; either way the connection ends here.
            if (got <= 0) {
                ::close(fd);
                return;
            }
            received.append(buffer, static_cast<std::size_t>(got));
            idle_limit = Clock::now() + kFirstRequest;  // a request is on its way
        }
        // The loop also ends on timeout or stop, so completeness is checked again; a request still
        // incomplete at this point ends the connection.
        if (head_end == std::string::npos || received.size() < head_end + 4 + length.value_or(0)) {
            ::close(fd);  // idle long enough, or stopping
            return;
        }
        std::string body = received.substr(head_end + 4, length.value_or(0));
        received.erase(0, head_end + 4 + length.value_or(0));

        // With exceptions off, a body that is not valid JSON parses to a value that is not an
        // object, so it falls through to the 404 answer.
        Json request = Json::parse(body, nullptr, false);
        std::optional<StreamPlan> plan;
        if (request.is_object() && request.contains("model") && request["model"].is_string()) {
            // The plan is copied out under the lock, so answer runs, pauses included, without
            // holding the mutex.
            std::lock_guard lock(mutex_);
            auto found = plans_.find(request["model"].get<std::string>());
            if (found != plans_.end()) plan = found->second;
        }
        if (!plan) {
            // A complete response with a two-byte body, so the connection can stay open for the
            // next request.
            static const std::string kMissing =
                "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
                "Content-Length: 2\r\n\r\n{}";
            if (!send_all(fd, kMissing.data(), kMissing.size())) break;
        } else if (!answer(fd, *plan)) {
            return;  // answer() closed it
        }
        // After an answer, the connection gets only idle_close_ to send its next request; any read
        // that arrives resets the limit to kFirstRequest.
        idle_limit = Clock::now() + idle_close_;
    }
    ::close(fd);
}

// Sends the plan's pieces in order, pausing between pieces but not before the first. When the plan
// breaks the stream, the piece that would cross cut_at is sent only up to that point; then the
// socket is reset or closed and the matching counter is bumped. Example: cut_at 100 with pieces of
// 60 and 60 sends 60, then 40 bytes of the second. A cut_at at or past the total sends everything
// and returns true. Every false return has already closed the socket.
bool StubUpstream::answer(int fd, const StreamPlan& plan) {
    static const std::string kHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    if (!send_all(fd, kHead.data(), kHead.size())) {
        ::close(fd);
        return false;
    }
    const bool breaks = plan.upstream_end != UpstreamEnd::Complete;
    std::size_t sent = 0;
    bool first = true;
    for (const std::string& piece : plan.chunks()) {
        if (!first && plan.pause.count() > 0) std::this_thread::sleep_for(plan.pause);
        first = false;
        if (breaks && sent + piece.size() > plan.cut_at) {
            if (!send_all(fd, piece.data(), plan.cut_at - sent)) {
                ::close(fd);
                return false;
            }
            if (plan.upstream_end == UpstreamEnd::Reset) {
                ++resets_;
                reset_and_close(fd);
            } else {
                ++closes_;
                ::close(fd);
            }
            return false;
        }
        if (!send_all(fd, piece.data(), piece.size())) {
            ::close(fd);
            return false;
        }
        sent += piece.size();
    }
    return true;
}

}  // namespace kelvara::test::gateway_faults
