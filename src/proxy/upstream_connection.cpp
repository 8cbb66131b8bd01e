#include "proxy/upstream_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <charconv>

#include "lib/runtime.hpp"
#include "proxy/sockets.hpp"

namespace kelvara::proxy {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kConnectTimeout = 15s;
constexpr auto kReadTimeout = 300s;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kPieceSize = 64 * 1024;

using Endpoints = std::vector<tcp::endpoint>;

// Name look-ups block, so they run on threads of their own: a slow resolver
// holds up other look-ups only, never the blocking threads that serve the
// page's commands.
constexpr std::size_t kResolverThreads = 8;

runtime::BlockingThreads& resolver_threads() {
    // Never destroyed: a look-up may still be running when the process ends.
    static auto* threads = new runtime::BlockingThreads(kResolverThreads);
    return *threads;
}

// Resolves host and port, resuming on the caller's io thread with the
// endpoints or the resolver's error text; none when the deadline passes
// first (the look-up is then left to finish on its own).
asio::awaitable<std::optional<Result<Endpoints>>> resolve_until(
    std::string host, std::string port, UpstreamConnection::Clock::time_point deadline) {
    using Outcome = std::optional<Result<Endpoints>>;
    auto home = co_await asio::this_coro::executor;
    auto token = asio::use_awaitable;
    co_return co_await asio::async_initiate<decltype(token), void(Outcome)>(
        [&](auto handler) {
            using Handler = decltype(handler);
            struct Race {
                explicit Race(const asio::any_io_executor& executor) : timer(executor) {}
                bool settled = false;  // touched on the home io thread only
                std::optional<Handler> handler;
                asio::steady_timer timer;
                void settle(Outcome outcome) {
                    if (settled) return;
                    settled = true;
                    timer.cancel();
                    Handler h = std::move(*handler);
                    handler.reset();
                    std::move(h)(std::move(outcome));
                }
            };
            auto race = std::make_shared<Race>(home);
            race->handler.emplace(std::move(handler));
            race->timer.expires_at(deadline);
            race->timer.async_wait([race](const boost::system::error_code& ec) {
                if (!ec) race->settle(std::nullopt);
            });
            resolver_threads().run([race, host, port, home] {
                boost::system::error_code ec;
                // Never run: a resolver needs a context only for its
                // asynchronous forms.
                static auto* lookups = new asio::io_context();
                tcp::resolver resolver(*lookups);
                auto results = resolver.resolve(host, port, ec);
                Result<Endpoints> found = err(ec.message());
                if (!ec) {
                    Endpoints endpoints;
                    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
                    found = std::move(endpoints);
                }
                asio::post(home, [race, found = std::move(found)]() mutable {
                    race->settle(Outcome(std::move(found)));
                });
            });
        },
        token);
}

bool valid_port(std::string_view port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value > 0 && value < 65536;
}

}  // namespace

Result<UpstreamTarget> parse_upstream_url(std::string_view url) {
    UpstreamTarget out;
    std::string_view rest;
    if (url.starts_with("https://")) {
        out.tls = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return err("unsupported URL scheme in " + std::string(url));
    }
    std::size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.target.front() == '?') out.target.insert(0, "/");
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return err("invalid host in " + std::string(url));
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return err("invalid host in " + std::string(url));
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return err("invalid host in " + std::string(url));
            port = after.substr(1);
        }
    } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return err("invalid host in " + std::string(url));
    if (!port.empty() && !valid_port(port)) return err("invalid port in " + std::string(url));
    out.host = std::string(host);
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    out.host_header = std::string(authority);
    return out;
}

UpstreamConnection::UpstreamConnection(const asio::any_io_executor& executor,
                                       const UpstreamTarget& target, asio::ssl::context& tls)
    : origin_(target.origin()), host_(target.host) {
    // Reads take what room the buffer has: room for a large piece at once.
    buffer_.reserve(kPieceSize);
    timer_.emplace(executor);
    if (target.tls) {
        tls_.emplace(executor, tls);
    } else {
        plain_.emplace(executor);
    }
}

tcp::socket& UpstreamConnection::socket() {
    return tls_ ? tls_->next_layer() : *plain_;
}

asio::awaitable<Status> UpstreamConnection::connect(const UpstreamTarget& target) {
    // The connect limit counts from here: the name look-up is part of it.
    auto deadline = Clock::now() + kConnectTimeout;
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    unsigned short port = static_cast<unsigned short>(std::stoul(target.port));
    asio::ip::address literal = asio::ip::make_address(target.host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, port);
    } else {
        std::optional<Result<Endpoints>> found =
            co_await resolve_until(target.host, target.port, deadline);
        if (!found) {
            failed_ = true;
            co_return err("connection to " + target.host_header + " timed out after 15 s");
        }
        if (!*found) {
            failed_ = true;
            co_return err("could not resolve host " + target.host + ": " + found->error());
        }
        endpoints = std::move(**found);
    }

    arm(deadline - Clock::now());
    boost::system::error_code last = asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : endpoints) {
        boost::system::error_code ignored;
        socket().close(ignored);
        if (last = open_close_on_exec(socket(), endpoint.protocol()); last) continue;
        auto [connect_error] = co_await socket().async_connect(endpoint, kTuple);
        last = connect_error;
        if (!last || timed_out_) break;
    }
    if (last || timed_out_) {
        disarm();
        failed_ = true;
        co_return err(timed_out_
                          ? "connection to " + target.host_header + " timed out after 15 s"
                          : "could not connect to " + target.host_header + ": " + last.message());
    }
    socket().set_option(tcp::no_delay(true), ec);

    if (tls_) {
        if (!SSL_set_tlsext_host_name(tls_->native_handle(), target.host.c_str())) {
            disarm();
            failed_ = true;
            co_return err("could not set the TLS server name " + target.host);
        }
        tls_->set_verify_mode(asio::ssl::verify_peer);
        // OpenSSL calls this from C: a check that cannot be made is a refusal.
        tls_->set_verify_callback(
            [verify = asio::ssl::host_name_verification(target.host)](
                bool preverified, asio::ssl::verify_context& context) noexcept {
                try {
                    return verify(preverified, context);
                } catch (...) {
                    return false;
                }
            });
        auto [handshake_error] =
            co_await tls_->async_handshake(asio::ssl::stream_base::client, kTuple);
        if (handshake_error || timed_out_) {
            disarm();
            failed_ = true;
            co_return err(timed_out_
                              ? "TLS handshake with " + target.host_header + " timed out after 15 s"
                              : "TLS handshake with " + target.host_header +
                                    " failed: " + handshake_error.message());
        }
    }
    disarm();
    co_return Status{};
}

asio::awaitable<Status> UpstreamConnection::send(const std::string& head, const std::string& body) {
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    arm(kReadTimeout);
    boost::system::error_code ec;
    if (tls_) {
        std::tie(ec, std::ignore) = co_await asio::async_write(*tls_, buffers, kTuple);
    } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(*plain_, buffers, kTuple);
    }
    disarm();
    if (ec) {
        failed_ = true;
        co_return err(failure_text(ec, "sending the request"));
    }
    co_return Status{};
}

template <class Stream>
asio::awaitable<Status> UpstreamConnection::read_head_on(Stream& stream) {
    for (;;) {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(boost::none);  // bodies are streamed, never held whole here
        arm(kReadTimeout);
        auto [ec, used] = co_await http::async_read_header(stream, buffer_, *parser_, kTuple);
        disarm();
        if (ec) {
            failed_ = true;
            co_return err(failure_text(ec, "reading the answer"));
        }
        unsigned status = parser_->get().result_int();
        if (status >= 100 && status < 200 && status != 101) continue;  // an interim answer
        co_return Status{};
    }
}

asio::awaitable<Status> UpstreamConnection::read_head() {
    if (tls_) co_return co_await read_head_on(*tls_);
    co_return co_await read_head_on(*plain_);
}

unsigned UpstreamConnection::status() const {
    return parser_ ? parser_->get().result_int() : 0;
}

std::optional<std::string> UpstreamConnection::content_type() const {
    if (!parser_) return std::nullopt;
    const auto& fields = parser_->get();
    auto it = fields.find(http::field::content_type);
    if (it == fields.end()) return std::nullopt;
    return std::string(it->value());
}

std::optional<std::uint64_t> UpstreamConnection::content_length() const {
    if (!parser_) return std::nullopt;
    auto length = parser_->content_length();
    if (!length) return std::nullopt;
    return *length;
}

bool UpstreamConnection::body_done() const {
    return parser_ && parser_->is_done();
}

template <class Stream>
asio::awaitable<Result<std::optional<std::string>>> UpstreamConnection::read_piece_on(
    Stream& stream) {
    if (piece_.empty()) piece_.resize(kPieceSize);
    for (;;) {
        if (parser_->is_done()) co_return std::optional<std::string>();
        auto& body = parser_->get().body();
        body.data = piece_.data();
        body.size = piece_.size();
        arm(kReadTimeout);
        auto [ec, used] = co_await http::async_read_some(stream, buffer_, *parser_, kTuple);
        disarm();
        if (ec == http::error::need_buffer) ec = {};
        if (ec == asio::ssl::error::stream_truncated && parser_->need_eof()) {
            // A body that ends with the connection, closed without TLS's
            // own closing message: the body still ends here.
            parser_->put_eof(ec);
        }
        std::size_t got = piece_.size() - parser_->get().body().size;
        if (ec) {
            failed_ = true;
            co_return err(failure_text(ec, "reading the answer"));
        }
        if (got > 0) co_return std::optional<std::string>(std::string(piece_.data(), got));
    }
}

std::optional<std::string> UpstreamConnection::take_buffered_piece() {
    if (failed_ || !parser_ || parser_->is_done() || buffer_.size() == 0) return std::nullopt;
    if (piece_.empty()) piece_.resize(kPieceSize);
    auto& body = parser_->get().body();
    body.data = piece_.data();
    body.size = piece_.size();
    while (buffer_.size() > 0 && !parser_->is_done()) {
        boost::system::error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        // Anything else (more input needed, a full piece, a fault) is left
        // for the next read.
        if (ec || used == 0) break;
    }
    std::size_t got = piece_.size() - parser_->get().body().size;
    if (got == 0) return std::nullopt;
    return std::string(piece_.data(), got);
}

asio::awaitable<Result<std::optional<std::string>>> UpstreamConnection::read_piece() {
    if (failed_) co_return err("the connection to the service was closed");
    if (tls_) co_return co_await read_piece_on(*tls_);
    co_return co_await read_piece_on(*plain_);
}

bool UpstreamConnection::reusable() const {
    return !failed_ && parser_ && parser_->is_done() && parser_->get().keep_alive() &&
           parser_->get().result_int() != 101 && buffer_.size() == 0;
}

bool UpstreamConnection::still_open() const {
    if (failed_) return false;
    const tcp::socket& s = tls_ ? tls_->next_layer() : *plain_;
    if (!s.is_open()) return false;
    char probe;
    ssize_t n =
        ::recv(const_cast<tcp::socket&>(s).native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    // Closed (0), failed, or bytes nobody asked for: not usable.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void UpstreamConnection::close() {
    failed_ = true;
    boost::system::error_code ignored;
    socket().close(ignored);
    park();
}

void UpstreamConnection::park() {
    deadline_ = Clock::time_point::max();
    if (timer_waiting_) {
        timer_waiting_ = false;
        ++wait_;  // the cancelled wait finds itself replaced and touches nothing
        timer_->cancel();
    }
}

void UpstreamConnection::move_to(const asio::any_io_executor& executor) {
    if (tls_ || !plain_->is_open()) return;
    boost::system::error_code ec;
    auto protocol = plain_->local_endpoint(ec).protocol();
    if (ec) {
        close();
        return;
    }
    tcp::socket::native_handle_type handle = plain_->release(ec);
    if (ec) {
        close();
        return;
    }
    plain_.emplace(executor);
    plain_->assign(protocol, handle, ec);
    if (ec) {
        ::close(handle);
        failed_ = true;
    }
    timer_.emplace(executor);
}

void UpstreamConnection::arm(Clock::duration limit) {
    limit_ = limit;
    deadline_ = Clock::now() + limit;
    if (timer_waiting_ && timer_->expiry() <= deadline_) return;  // moved on when it fires
    timer_waiting_ = true;
    timer_->expires_at(deadline_);
    timer_->async_wait(
        [self = weak_from_this(), wait = ++wait_](const boost::system::error_code& ec) {
            if (auto connection = self.lock()) connection->on_timer(wait, ec);
        });
}

void UpstreamConnection::disarm() {
    deadline_ = Clock::time_point::max();
}

void UpstreamConnection::on_timer(std::uint64_t wait, const boost::system::error_code& ec) {
    if (wait != wait_) return;  // a wait that was replaced
    timer_waiting_ = false;
    if (ec || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_) {
        timed_out_ = true;
        failed_ = true;
        boost::system::error_code ignored;
        socket().close(ignored);  // the pending operation fails
        return;
    }
    timer_waiting_ = true;
    timer_->expires_at(deadline_);
    timer_->async_wait(
        [self = weak_from_this(), wait = ++wait_](const boost::system::error_code& e) {
            if (auto connection = self.lock()) connection->on_timer(wait, e);
        });
}

std::string UpstreamConnection::failure_text(const boost::system::error_code& ec,
                                             std::string_view doing) const {
    if (timed_out_) {
        return "no data from " + host_ + " for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) +
               " s while " + std::string(doing);
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof)
        return "the connection to " + host_ + " closed while " + std::string(doing);
    return ec.message() + " while " + std::string(doing);
}

}  // namespace kelvara::proxy
