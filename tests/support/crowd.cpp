#include "support/crowd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlock = 64 * 1024;

}  // namespace

Crowd::Crowd(std::uint16_t port, std::size_t connections, CrowdPlan plan)
    : port_(port), plan_(std::move(plan)), slots_(connections) {
    if (!plan_.filler.empty()) {
        while (block_.size() < kBlock) block_ += plan_.filler;
    }
    thread_ = std::thread([this] { run(); });
}

Crowd::Crowd(std::uint16_t port, std::size_t connections, std::string opening,
             std::size_t body_bytes)
    : Crowd(port, connections, CrowdPlan{opening, "x", opening.size() + body_bytes}) {}

Crowd::~Crowd() {
    stop_ = true;
    thread_.join();
    for (Slot& slot : slots_) {
        if (slot.fd >= 0) ::close(slot.fd);
    }
}

bool Crowd::wait_held(std::size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (held_.load() < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string Crowd::text() const {
    std::string text = std::to_string(sent_.load() >> 20) + " MiB sent; answers:";
    std::lock_guard lock(mutex_);
    if (answers_.empty()) text += " none";
    for (const auto& [status, count] : answers_) {
        text += " " + status + " x" + std::to_string(count);
    }
    return text;
}

std::string Crowd::partial_head() {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty";
}

std::string Crowd::body_head(std::size_t length) {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// A non-blocking connection under way to 127.0.0.1:port, or -1. The buffer
// and segment sizes are set before the connection is made, so that the
// handshake already offers them.
int Crowd::open_connection() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (plan_.receive_buffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &plan_.receive_buffer, sizeof plan_.receive_buffer);
    }
    if (plan_.segment_size > 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &plan_.segment_size, sizeof plan_.segment_size);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Crowd::run() {
    const std::uint64_t total = std::max<std::uint64_t>(plan_.bytes, plan_.opening.size());
    std::vector<pollfd> polled;
    std::vector<std::size_t> which;
    while (!stop_) {
        std::size_t open_now = 0;
        polled.clear();
        which.clear();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.fd < 0) {
                slot.fd = open_connection();
                slot.sent = 0;
                if (slot.fd < 0) continue;
            }
            ++open_now;
            short events = plan_.reads ? POLLIN : POLLRDHUP;
            if (slot.sent < total) events |= POLLOUT;
            polled.push_back({slot.fd, events, 0});
            which.push_back(i);
        }
        held_ = open_now;
        if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            Slot& slot = slots_[which[k]];
            short got = polled[k].revents;
            bool ended = (got & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
            if (plan_.reads && (got & POLLIN)) {
                char head[4096];
                ssize_t n = ::recv(slot.fd, head, sizeof head, MSG_DONTWAIT);
                if (n > 0) {
                    // An answer: the server is done with this caller.
                    std::string status = n >= 12 ? std::string(head + 9, 3) : std::string("(part)");
                    std::lock_guard lock(mutex_);
                    ++answers_[status];
                }
                ended = ended || n >= 0 || (errno != EAGAIN && errno != EINTR);
            }
            if (ended) {
                ::close(slot.fd);
                slot.fd = -1;
                ++closed_;
                continue;
            }
            if ((got & POLLOUT) && slot.sent < total) {
                ssize_t n = 0;
                std::size_t opening = plan_.opening.size();
                if (slot.sent < opening) {
                    n = ::send(slot.fd, plan_.opening.data() + slot.sent, opening - slot.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
                } else if (!block_.empty()) {
                    std::size_t at = (slot.sent - opening) % plan_.filler.size();
                    std::size_t left = static_cast<std::size_t>(
                        std::min<std::uint64_t>(total - slot.sent, block_.size() - at));
                    n = ::send(slot.fd, block_.data() + at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
                } else {
                    slot.sent = total;
                }
                if (n > 0) {
                    slot.sent += static_cast<std::uint64_t>(n);
                    sent_ += static_cast<std::uint64_t>(n);
                }
            }
        }
    }
}

}  // namespace kelvara::test
