#include "support/crowd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// A non-blocking connection under way to 127.0.0.1:port, or -1.
int open_connection(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Crowd::Crowd(std::uint16_t port, std::size_t connections, std::string opening,
             std::size_t body_bytes)
    : port_(port), opening_(std::move(opening)), body_bytes_(body_bytes), slots_(connections) {
    thread_ = std::thread([this] { run(); });
}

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

std::string Crowd::partial_head() {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Ty";
}

std::string Crowd::body_head(std::size_t length) {
    return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

void Crowd::run() {
    const std::string body_block(64 * 1024, 'x');
    const std::size_t total = opening_.size() + body_bytes_;
    std::vector<pollfd> polled;
    std::vector<std::size_t> which;
    while (!stop_) {
        std::size_t open_now = 0;
        polled.clear();
        which.clear();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.fd < 0) {
                slot.fd = open_connection(port_);
                slot.sent = 0;
                if (slot.fd < 0) continue;
            }
            ++open_now;
            short events = POLLIN;
            if (slot.sent < total) events |= POLLOUT;
            polled.push_back({slot.fd, events, 0});
            which.push_back(i);
        }
        held_ = open_now;
        if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
        for (std::size_t k = 0; k < polled.size(); ++k) {
            Slot& slot = slots_[which[k]];
            short got = polled[k].revents;
            if (got & (POLLIN | POLLERR | POLLHUP)) {
                char sink[4096];
                ssize_t n = ::recv(slot.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    ::close(slot.fd);
                    slot.fd = -1;
                    ++closed_;
                    continue;
                }
                if (n > 0) {
                    // An answer (a refusal): the server is done with it.
                    ::close(slot.fd);
                    slot.fd = -1;
                    ++closed_;
                    continue;
                }
            }
            if ((got & POLLOUT) && slot.sent < total) {
                ssize_t n = 0;
                if (slot.sent < opening_.size()) {
                    n = ::send(slot.fd, opening_.data() + slot.sent, opening_.size() - slot.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
                } else {
                    std::size_t left = std::min(total - slot.sent, body_block.size());
                    n = ::send(slot.fd, body_block.data(), left, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                if (n > 0) slot.sent += static_cast<std::size_t>(n);
            }
        }
    }
}

}  // namespace kelvara::test
