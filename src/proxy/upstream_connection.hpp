// One HTTP/1.1 connection to the service, plain or TLS, used by one request
// at a time on the io thread that owns it: connect (15 s), send a request,
// read the answer's head and then its body piece by piece, each read giving
// up after 300 s without a byte. Kept alive between requests by the pool.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::proxy {

// Where a request goes: the scheme's security, host and port, and the rest.
struct UpstreamTarget {
    bool tls = false;
    std::string host;         // without brackets for an IPv6 address
    std::string port;         // decimal
    std::string host_header;  // as the Host header carries it
    std::string target;       // path and query, "/" at least
    // The pool's key: connections are shared only within one origin.
    std::string origin() const { return (tls ? "https://" : "http://") + host_header; }
};

// Splits an http or https URL; fails for anything else.
Result<UpstreamTarget> parse_upstream_url(std::string_view url);

class UpstreamConnection : public std::enable_shared_from_this<UpstreamConnection> {
public:
    using Clock = std::chrono::steady_clock;

    // Runs on the executor of the io thread that creates it. tls: the
    // client's context, used when the target is https.
    UpstreamConnection(const boost::asio::any_io_executor& executor, const UpstreamTarget& target,
                       boost::asio::ssl::context& tls);

    const std::string& origin() const { return origin_; }

    // Resolves the host, connects within 15 s and, for https, verifies the
    // certificate chain and the host name.
    boost::asio::awaitable<Status> connect(const UpstreamTarget& target);

    // Sends the request (head and body in one write where they fit).
    boost::asio::awaitable<Status> send(const std::string& head, const std::string& body);

    // Reads the answer's head, passing over interim (1xx) answers other than
    // 101. Fails with the description of the failure.
    boost::asio::awaitable<Status> read_head();

    unsigned status() const;
    // The first Content-Type value, as received.
    std::optional<std::string> content_type() const;
    // The body's length when the head gave one.
    std::optional<std::uint64_t> content_length() const;
    bool body_done() const;

    // The next piece of the body, none at its end.
    boost::asio::awaitable<Result<std::optional<std::string>>> read_piece();

    // Body bytes that arrived already (with the head), without waiting;
    // none when there are none.
    std::optional<std::string> take_buffered_piece();

    // Whether another request may use the connection: the answer was read
    // whole, nothing failed, both sides keep it alive and it did not switch
    // protocols.
    bool reusable() const;

    // Idle in the pool: not failed and the server has not closed it.
    bool still_open() const;
    Clock::time_point idle_since;

    // Closes at once; a pending operation fails.
    void close();

    // Going idle into the pool: no timer stays pending on this io thread.
    void park();
    bool is_tls() const { return tls_.has_value(); }
    // The executor of the io thread the connection runs on now.
    boost::asio::any_io_executor executor() { return socket().get_executor(); }
    // Moves an idle plain connection to the io thread of `executor`.
    void move_to(const boost::asio::any_io_executor& executor);

private:
    // The read time-out: a pending read fails once nothing arrived for the
    // limit. The timer is started once and moved on lazily, so reads cost no
    // timer operation each.
    void arm(std::chrono::steady_clock::duration limit);
    void disarm();
    void on_timer(std::uint64_t wait, const boost::system::error_code& ec);
    std::string failure_text(const boost::system::error_code& ec, std::string_view doing) const;

    template <class Stream>
    boost::asio::awaitable<Status> read_head_on(Stream& stream);
    template <class Stream>
    boost::asio::awaitable<Result<std::optional<std::string>>> read_piece_on(Stream& stream);

    std::string origin_;
    std::string host_;  // for messages and the TLS host name check
    boost::asio::ip::tcp::socket& socket();

    std::optional<boost::asio::ip::tcp::socket> plain_;
    std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser_;
    std::vector<char> piece_;

    std::optional<boost::asio::steady_timer> timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::duration limit_{};
    bool timer_waiting_ = false;
    std::atomic<std::uint64_t> wait_{0};  // read by a replaced wait on another thread
    bool timed_out_ = false;

    bool failed_ = false;
};

}  // namespace kelvara::proxy
