/*
 * Opens a loopback connection to the gateway, sends a count-tokens request head at once, then
 * sends the body in fixed-size pieces with a pause before each. It stops early if the server has
 * already answered or closed. A failed send or early server activity is reported as a cut.
 * Otherwise the reply is read until the server closes or the answer limit passes, and it is judged
 * by its status line and a totalTokens field.
 */
#include "gateway_faults/slow_body.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace kelvara::test::gateway_faults {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the server has answered or closed already (readable, hung up).
bool server_spoke(int fd) {
    // A timeout of 0 makes this a non-blocking check, and POLLRDHUP also reports a peer that has
    // shut down its writing side.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        // Partial sends advance the pointer and retry, while zero or an error ends the call with
        // false.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SlowBodyResult send_slowly(std::uint16_t port, const std::string& token, const SlowBody& body,
                           std::chrono::milliseconds answer_limit) {
    SlowBodyResult result;
    // A request the count accepts, padded with text to the whole length.
    const std::string open = "{\"contents\":[{\"parts\":[{\"text\":\"";
    const std::string close = "\"}]}]}";
    const std::size_t length = body.pieces * body.piece_bytes;
    // The body is exactly pieces times piece_bytes long, e.g. 50 × 40000 = 2000000 bytes. It is
    // filled with 'a' between the JSON opening and closing, so slicing by piece_bytes covers it
    // exactly.
    std::string text = open + std::string(length - open.size() - close.size(), 'a') + close;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        result.what = "no connection";
        return result;
    }
    std::string head =
        "POST /v1beta/models/m:countTokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
        "\r\nConnection: close\r\n\r\n";
    std::size_t whole = 0;  // pieces sent
    bool sending = send_all(fd, head.data(), head.size());
    while (sending && whole < body.pieces) {
        std::this_thread::sleep_for(body.pause);
        // This is checked after each pause, so a reply or close that arrives mid-body stops
        // sending and leaves whole short of pieces.
        if (server_spoke(fd)) break;
        sending = send_all(fd, text.data() + whole * body.piece_bytes, body.piece_bytes);
        if (sending) ++whole;
    }
    if (whole < body.pieces) {
        result.cut = true;
        result.what = "cut off after " + std::to_string(whole) + " of " +
                      std::to_string(body.pieces) + " pieces";
        ::close(fd);
        return result;
    }

    std::string got;
    auto deadline = Clock::now() + answer_limit;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Polling in 50 ms steps lets the deadline be rechecked. A recv of zero (the server
        // closed, as Connection: close asks) or an error ends the read.
        if (::poll(&p, 1, 50) <= 0) continue;
        char block[4096];
        ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) break;
        got.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    result.answered =
        got.rfind("HTTP/1.1 200", 0) == 0 && got.find("{\"totalTokens\":") != std::string::npos;
    // Only the first line of whatever arrived is reported, such as the status line, or nothing if
    // no bytes came.
    if (!result.answered) result.what = "answer: " + got.substr(0, got.find("\r\n"));
    return result;
}

}  // namespace kelvara::test::gateway_faults
