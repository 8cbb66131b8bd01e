#include "proxy/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>

#include "lib/runtime.hpp"
#include "proxy/handlers.hpp"
#include "proxy/routes.hpp"

namespace kelvara::proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Connections beyond this are closed as soon as they are accepted.
constexpr int kMaxConnections = 512;
// A request head (or the wait for the next one on a kept-alive connection)
// must arrive within this time; so must each write to the caller.
constexpr auto kHeadTimeout = 30s;
constexpr auto kBodyTimeout = 300s;
constexpr auto kWriteTimeout = 300s;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadReserve = 16 * 1024;

Reply server_answer(unsigned status, const char* message) {
    return error_reply(error(status, message));
}

asio::awaitable<Reply> run_handler(Handler handler, const ProxyState& state,
                                   const GatewayRequest& request) {
    switch (handler) {
        case Handler::Anthropic:
            co_return co_await anthropic(state, request);
        case Handler::AnthropicModels:
            co_return co_await anthropic_models(state, request);
        case Handler::GeminiModels:
            co_return co_await gemini_models(state, request);
        case Handler::GeminiModel:
            co_return co_await gemini_model(state, request);
        case Handler::Gemini:
            co_return co_await gemini(state, request);
    }
    co_return server_answer(404, "not found");
}

// Writes a whole answer; false when the connection failed.
asio::awaitable<bool> write_whole(beast::tcp_stream& stream, Reply& reply, bool keep_alive) {
    http::response<http::string_body> response;
    response.version(11);
    response.result(reply.status);
    response.set(http::field::content_type, reply.content_type);
    response.keep_alive(keep_alive);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    stream.expires_after(kWriteTimeout);
    auto [ec, n] = co_await http::async_write(stream, response, kTuple);
    co_return !ec;
}

// Writes the body chunk by chunk as the source yields it: the next piece is
// asked for only once the last one is written, so a slow caller slows the
// source. False when the connection failed or the source failed.
asio::awaitable<bool> pump_body(beast::tcp_stream& stream, BodySource& source) {
    for (;;) {
        stream.expires_never();
        Result<std::optional<std::string>> piece = co_await source.next();
        if (!piece) co_return false;
        stream.expires_after(kWriteTimeout);
        if (!*piece) {
            auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
            co_return !ec;
        }
        if ((*piece)->empty()) continue;  // an empty chunk would end the body
        auto [ec, n] =
            co_await asio::async_write(stream, http::make_chunk(asio::buffer(**piece)), kTuple);
        if (ec) co_return false;
    }
}

// Completes only when the caller hangs up while its answer is streamed, and
// then stops the source at once, so the service is not read for nobody. A
// caller that sends its next request early is left alone.
asio::awaitable<void> watch_hang_up(tcp::socket& socket, BodySource& source) {
    for (;;) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
        if (ec == asio::error::operation_aborted) co_return;  // the answer ended first
        char probe;
        ssize_t n = ec ? -1 : ::recv(socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && !ec && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n > 0) {
            // The caller's next request: nothing more to watch until the
            // answer ends and cancels this wait.
            asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
            co_await never.async_wait(kTuple);
            co_return;
        }
        source.stop();
        co_return;
    }
}

// The status line and header lines of a response head, as the serializer
// writes them.
std::string head_text_of(const http::response_header<>& head) {
    std::string text = "HTTP/1.1 ";
    text += std::to_string(head.result_int());
    text += ' ';
    auto reason = head.reason();
    if (reason.empty()) reason = http::obsolete_reason(head.result());
    text.append(reason.data(), reason.size());
    text += "\r\n";
    for (const auto& field : head) {
        auto name = field.name_string();
        auto value = field.value();
        text.append(name.data(), name.size());
        text += ": ";
        text.append(value.data(), value.size());
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

// Writes a streamed answer chunk by chunk as the source yields it. A source
// that fails cuts the answer off: the connection closes without the last
// chunk, so the caller sees an incomplete body.
asio::awaitable<bool> write_streamed(beast::tcp_stream& stream, Reply& reply, bool keep_alive) {
    if (std::optional<std::string> whole = reply.stream->take_whole()) {
        // Already complete: the head, the one chunk and the last chunk go
        // out in a single write.
        http::response<http::string_body> response;
        response.version(11);
        response.result(reply.status);
        response.set(http::field::content_type, reply.content_type);
        response.keep_alive(keep_alive);
        response.chunked(true);
        response.body() = std::move(*whole);
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await http::async_write(stream, response, kTuple);
        co_return !ec;
    }
    http::response<http::empty_body> response;
    response.version(11);
    response.result(reply.status);
    response.set(http::field::content_type, reply.content_type);
    response.keep_alive(keep_alive);
    response.chunked(true);
    stream.expires_after(kWriteTimeout);
    if (std::optional<std::string> first = reply.stream->take_ready(); first && !first->empty()) {
        // The first piece is here already: it goes out with the head.
        std::string head_text = head_text_of(response.base());
        auto [ec, n] = co_await asio::async_write(
            stream,
            beast::buffers_cat(asio::buffer(head_text), http::make_chunk(asio::buffer(*first))),
            kTuple);
        if (ec) co_return false;
    } else {
        http::response_serializer<http::empty_body> serializer(response);
        if (auto [ec, n] = co_await http::async_write_header(stream, serializer, kTuple); ec)
            co_return false;
    }
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (pump_body(stream, *reply.stream) ||
                             watch_hang_up(stream.socket(), *reply.stream));
    co_return outcome.index() == 0 && std::get<0>(outcome);
}

bool expects_continue(const http::fields& headers) {
    auto it = headers.find(http::field::expect);
    return it != headers.end() && beast::iequals(it->value(), "100-continue");
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const ProxyState> state) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    // Room for a usual request in one read rather than several small ones.
    buffer.reserve(kReadReserve);
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);  // applied once the route is known
        stream.expires_after(kHeadTimeout);
        auto [read_error, head_size] =
            co_await http::async_read_header(stream, buffer, parser, kTuple);
        if (read_error) {
            if (read_error == http::error::header_limit) {
                Reply reply = server_answer(431, "request header too large");
                co_await write_whole(stream, reply, false);
            }
            break;
        }
        const auto& head = parser.get();
        bool keep_alive = head.keep_alive();
        if (head.version() != 11) {
            Reply reply = server_answer(505, "only HTTP/1.1 is served");
            co_await write_whole(stream, reply, false);
            break;
        }

        RouteMatch route = match_route(
            head.method(), std::string_view(head.target().data(), head.target().size()));
        if (route.outcome != RouteOutcome::Matched) {
            Reply reply = route.outcome == RouteOutcome::MethodNotAllowed
                              ? server_answer(405, "method not allowed")
                          : route.outcome == RouteOutcome::BadSegment
                              ? server_answer(400, "invalid path segment")
                              : server_answer(404, "not found");
            // An unread body would be taken for the next request: close instead.
            bool keep = keep_alive && parser.is_done();
            if (!co_await write_whole(stream, reply, keep) || !keep) break;
            continue;
        }

        if (auto length = parser.content_length(); length && *length > kBodyLimit) {
            Reply reply = server_answer(413, "request body too large");
            co_await write_whole(stream, reply, false);
            break;
        }
        parser.body_limit(kBodyLimit);
        if (!parser.is_done()) {
            if (expects_continue(head)) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                stream.expires_after(kWriteTimeout);
                auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
                if (ec) break;
            }
            stream.expires_after(kBodyTimeout);
            auto [body_error, body_size] =
                co_await http::async_read(stream, buffer, parser, kTuple);
            if (body_error == http::error::body_limit) {
                Reply reply = server_answer(413, "request body too large");
                co_await write_whole(stream, reply, false);
                break;
            }
            if (body_error) break;
        }
        stream.expires_never();

        http::request<http::string_body> request = parser.release();
        GatewayRequest gateway_request{request, request.body(), route.action};
        Reply reply;
        try {
            reply = co_await run_handler(route.handler, *state, gateway_request);
        } catch (const std::exception&) {
            reply = server_answer(500, "internal gateway error");
        }
        bool written = reply.stream ? co_await write_streamed(stream, reply, keep_alive)
                                    : co_await write_whole(stream, reply, keep_alive);
        if (!written || !keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

namespace {

// One accepted connection, counted among the live ones while it is served.
asio::awaitable<void> run_session(tcp::socket socket, std::shared_ptr<const ProxyState> state,
                                  std::shared_ptr<std::atomic<int>> live) {
    struct Release {
        std::shared_ptr<std::atomic<int>> live;
        ~Release() { --*live; }
    } release{live};
    co_await serve_connection(std::move(socket), std::move(state));
}

bool passing_accept_error(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
           ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory;
}

asio::awaitable<void> serve_gateway(tcp::acceptor listener, std::shared_ptr<const ProxyState> state,
                                    StopHandler on_stop) {
    auto live = std::make_shared<std::atomic<int>>(0);
    for (;;) {
        // Each connection lives on one io thread, taken in turn.
        auto [ec, socket] = co_await listener.async_accept(runtime::next_io(), kTuple);
        if (ec) {
            if (passing_accept_error(ec)) {
                asio::steady_timer pause(listener.get_executor(), 100ms);
                co_await pause.async_wait(kTuple);
                continue;
            }
            on_stop(os_error_text(ec));
            co_return;
        }
        if (live->load() >= kMaxConnections) continue;  // the socket closes here
        ++*live;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, run_session(std::move(socket), state, live), asio::detached);
    }
}

}  // namespace

std::string os_error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Result<tcp::acceptor> bind_listener(std::uint16_t port) {
    tcp::acceptor listener(runtime::io());
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (listener.open(endpoint.protocol(), ec); ec) return err(os_error_text(ec));
    if (listener.set_option(tcp::acceptor::reuse_address(true), ec); ec)
        return err(os_error_text(ec));
    if (listener.bind(endpoint, ec); ec) return err(os_error_text(ec));
    if (listener.listen(asio::socket_base::max_listen_connections, ec); ec)
        return err(os_error_text(ec));
    return listener;
}

void spawn_serve_gateway(tcp::acceptor listener, std::shared_ptr<const ProxyState> state,
                         StopHandler on_stop) {
    asio::co_spawn(runtime::io(),
                   serve_gateway(std::move(listener), std::move(state), std::move(on_stop)),
                   asio::detached);
}

}  // namespace kelvara::proxy
