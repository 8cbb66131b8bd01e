/*
 * Test support for the gateway: it builds raw HTTP/1.1 request text, runs one blocking exchange
 * over loopback, and records each new stretch of the answer body with the time it arrived.
 * GatewayTest::SetUp and StandaloneGateway both store an API key and create a gateway token in the
 * environment before they start a GatewayCell on a freshly chosen free port. RawCaller wraps a
 * plain POSIX socket for tests that send in pieces, flood the gateway or never read. RawCaller
 * keeps every byte it receives in got_, together with a closed_ flag that later reads consult.
 */
#include "gateway_fixture.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <thread>

#include "support/crowd.hpp"

namespace kelvara::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body) {
    std::string raw = method + " " + target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [name, value] : headers) {
        has_host = has_host || name == "Host" || name == "host";
        raw += name + ": " + value + "\r\n";
    }
    if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    return raw;
}

// A failed connect or a failed head read returns the default answer, with status 0, no headers and
// complete false. A write error is not checked here; it shows up as a failed head read.
HttpAnswer http_exchange(std::uint16_t port, const std::string& raw,
                         const std::function<void()>& after_head) {
    HttpAnswer answer;
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return answer;
    asio::write(socket, asio::buffer(raw), ec);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts the parser's default body limit so that very large streamed answers, such as the tens
    // of megabytes in the back-pressure test, still parse to the end.
    parser.body_limit(boost::none);
    http::read_header(socket, buffer, parser, ec);
    if (ec) return answer;
    answer.status = static_cast<int>(parser.get().result_int());
    // Names are lower-cased so callers can look them up with one spelling. When a header repeats,
    // emplace keeps only the first value.
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers.emplace(name, std::string(field.value()));
    }
    if (after_head) after_head();
    std::size_t seen = 0;
    // Each read_some may grow the body. Only the new suffix becomes a piece, stamped with the time
    // it arrived. The error check comes after the piece is recorded, so bytes that arrive with a
    // failing read are kept.
    while (!parser.is_done()) {
        http::read_some(socket, buffer, parser, ec);
        const std::string& body = parser.get().body();
        if (body.size() > seen) {
            answer.pieces.push_back({std::chrono::steady_clock::now(), body.substr(seen)});
            seen = body.size();
        }
        if (ec) break;
    }
    answer.complete = parser.is_done();
    answer.body = parser.get().body();
    return answer;
}

// Setup failures are recorded with EXPECT and construction carries on. If token creation fails,
// token stays empty.
StandaloneGateway::StandaloneGateway(const std::string& service_url) {
    env.service_base_url = service_url;
    env.gateway_port = port = free_port();
    EXPECT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk"));
    auto created = secrets::ensure_gateway_token(env);
    EXPECT_TRUE(created);
    if (created) token = *created;
    auto& cell = *new proxy::GatewayCell();
    auto started = cell.start(env);
    EXPECT_TRUE(started) << started.error();
}

std::string StandaloneGateway::post(const std::string& target, const std::string& body) const {
    return http_request("POST", target, port, {{"Authorization", "Bearer " + token}}, body);
}

// The cell reports the port it actually bound, which must be the free port chosen here. The
// secrets are stored before the cell starts.
void GatewayTest::SetUp() {
    env.service_base_url = service.base_url();
    env.service_host = "127.0.0.1";
    env.gateway_port = port = free_port();
    ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk-test-key"));
    auto created = secrets::ensure_gateway_token(env);
    ASSERT_TRUE(created);
    token = *created;
    auto started = cell.start(env);
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(*started, port);
}

// Headers are taken by value so the bearer header can be put first, ahead of any the test passes.
HttpAnswer GatewayTest::call(const std::string& method, const std::string& target,
                             const std::string& body,
                             std::vector<std::pair<std::string, std::string>> headers) {
    headers.insert(headers.begin(), {"Authorization", "Bearer " + token});
    return http_exchange(port, http_request(method, target, port, headers, body));
}

}  // namespace kelvara::test

namespace kelvara::test {

// If the socket cannot be made or connected, fd_ stays -1 and connected() is false. The remaining
// calls then work on an invalid descriptor.
RawCaller::RawCaller(std::uint16_t port, bool small_receive_buffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (small_receive_buffer) {
        int size = 1;  // the system's least
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // A small maximum segment size, together with the tiny receive buffer, keeps little data
        // in flight toward a caller that does not read.
        int segment = 88;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    // Disables Nagle's algorithm, so each small piece goes out at once instead of being merged
    // with the next one.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!connect_loopback(fd_, port)) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawCaller::~RawCaller() {
    if (fd_ >= 0) ::close(fd_);
}

// Repeats partial sends until every byte is out and retries after EINTR. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of SIGPIPE.
bool RawCaller::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A single non-blocking attempt. Both EAGAIN and real errors report 0 bytes.
std::size_t RawCaller::send_some(std::string_view bytes) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Bytes pile up in got_ across calls, so each call returns everything received since construction.
// The poll timeout is clamped at 0. An empty or interrupted poll before the deadline simply loops
// again.
std::string RawCaller::read_until_closed(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            if (left.count() <= 0) break;
            continue;
        }
        char block[16384];
        ssize_t n = ::recv(fd_, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) got_.append(block, static_cast<std::size_t>(n));
        // End of stream or a hard error marks the connection closed. EAGAIN and EINTR leave it
        // open.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_ = true;
    }
    return got_;
}

// With a zero limit, this drains only what is readable right now and then reports whether end of
// stream has been seen.
bool RawCaller::closed_by_gateway() {
    read_until_closed(std::chrono::milliseconds(0));
    return closed_;
}

// Cuts are absolute offsets, and each must be no smaller than the one before and no larger than
// bytes.size(). For 12 bytes with cuts {3, 10}, the pieces are 0–3, 3–10 and 10–12. Send results
// are ignored.
void send_in_pieces(RawCaller& caller, std::string_view bytes,
                    const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        caller.send(bytes.substr(from, cut - from));
        from = cut;
        // The gateway reads a piece in well under this; a piece it reads
        // late only joins the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    caller.send(bytes.substr(from));
}

}  // namespace kelvara::test
