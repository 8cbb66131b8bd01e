#include "proxy/server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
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
#include <optional>
#include <vector>

#include "lib/runtime.hpp"
#include "proxy/connection_table.hpp"
#include "proxy/handlers.hpp"
#include "proxy/raw_head.hpp"
#include "proxy/routes.hpp"
#include "proxy/sockets.hpp"
#include "proxy/unread_head.hpp"

namespace kelvara::proxy {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The most callers' connections served at once (fewer under a low
// open-file limit, see connection_cap).
constexpr std::size_t kMaxConnections = 512;
// Descriptors kept for the core's own files, pipes and service requests.
constexpr std::size_t kDescriptorReserve = 128;
// The most connections taken from the listen queue at once, held (within the
// descriptor reserve) until there is a place for each.
constexpr std::size_t kAcceptBatch = 16;
// A connection that was never let in by the access check must send a whole
// request head within this time; one that was waits this long for its next
// request. Each write to the caller must also finish within its limit.
constexpr auto kFirstHeadTimeout = 10s;
constexpr auto kHeadTimeout = 30s;
constexpr auto kBodyTimeout = 300s;
constexpr auto kWriteTimeout = 300s;
// An answer to a caller the access check has not let in (a refusal, or the
// server's own error answer) must be written within this time, or the
// connection closes: a caller that reads nothing cannot hold it longer.
constexpr auto kRefusalWriteTimeout = 5s;
// After an answer that ends the connection, what the caller still sends is
// read and dropped for at most this long, so that it reads its answer
// rather than a reset; then the connection closes.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerScratch = 16 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadReserve = 16 * 1024;
// The most a session's read buffer holds while a head is read: the whole
// head and one read more.
constexpr std::size_t kHeadBufferLimit = kHeaderLimit + kReadReserve;
// The most it holds while a body is read. Body bytes are handed on as they
// come; only the framing of a chunked body waits in the buffer until it is
// whole, so this bounds a chunk-size line with its extensions, and the
// trailer section.
constexpr std::size_t kChunkFramingLimit = 16 * 1024;

using ConnectionSlot = ConnectionTable::Slot;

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

// Statuses whose answers never carry a body. A 205 says so with a length of
// zero; the others carry no framing at all.
bool bodiless(unsigned status) {
    return (status >= 100 && status <= 199) || status == 204 || status == 205 || status == 304;
}

// Writes the head of a bodiless answer, dropping whatever body the reply had.
asio::awaitable<bool> write_bodiless(beast::tcp_stream& stream, Reply& reply, bool keep_alive,
                                     Clock::duration limit) {
    reply.stream.reset();
    reply.body.clear();
    http::response<http::empty_body> response;
    response.version(11);
    response.result(reply.status);
    response.keep_alive(keep_alive);
    if (reply.status == 205) response.content_length(0);
    stream.expires_after(limit);
    auto [ec, n] = co_await http::async_write(stream, response, kTuple);
    co_return !ec;
}

// Writes a whole answer within `limit`; false when the connection failed.
// An answer to HEAD is its head alone, with the length its body would have.
asio::awaitable<bool> write_whole(beast::tcp_stream& stream, Reply& reply, bool keep_alive,
                                  Clock::duration limit, bool head_only = false) {
    if (bodiless(reply.status)) co_return co_await write_bodiless(stream, reply, keep_alive, limit);
    http::response<http::string_body> response;
    response.version(11);
    response.result(reply.status);
    response.set(http::field::content_type, reply.content_type);
    response.keep_alive(keep_alive);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    stream.expires_after(limit);
    if (head_only) {
        http::response_serializer<http::string_body> serializer(response);
        auto [ec, n] = co_await http::async_write_header(stream, serializer, kTuple);
        co_return !ec;
    }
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
    if (bodiless(reply.status))
        co_return co_await write_bodiless(stream, reply, keep_alive, kWriteTimeout);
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

// What became of one request, for the connection that carried it.
enum class Outcome {
    Next,              // the connection serves the next request
    Close,             // it closes now: the exchange is over, or the caller has gone
    CloseAfterAnswer,  // it closes after an answer, while the caller may still be sending
};

// A request head as read, with what its own bytes showed (see raw_head.hpp).
struct HeadRead {
    beast::error_code error;
    RawHeadFacts facts;
};

// Waits until the caller's next bytes can be read, or until the timer's
// expiry (then a time-out). A close for room ends the wait, aborted.
asio::awaitable<beast::error_code> wait_readable(tcp::socket& socket, asio::steady_timer& expiry) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome =
        co_await (socket.async_wait(tcp::socket::wait_read, kTuple) || expiry.async_wait(kTuple));
    if (outcome.index() == 1) co_return beast::error::timeout;
    co_return std::get<0>(std::get<0>(outcome));
}

// Reads a request head into the parser, within `deadline`. The head goes to
// the parser only once all of it has arrived (its empty line is in the
// buffer, or the buffer holds as much as a head may), so the parser takes it
// in one piece, and its raw bytes are looked at where they lie in the buffer
// before they are let go: no copy of them is kept. Also when the parser
// refuses one of its fields. Every read that brings bytes tells the slot (a
// caller that sends is not the one silent longest).
//
// The bytes are taken from the socket here, in this step of the session,
// never by a read that completes in the background: between two steps,
// whatever the caller sent is either in the buffer or still in the socket,
// where a close for room sees that a whole head waits (see
// connection_table.hpp).
asio::awaitable<HeadRead> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request_parser<http::string_body>& parser,
                                    ConnectionSlot* slot, Clock::time_point deadline) {
    const int fd = stream.socket().native_handle();
    std::optional<asio::steady_timer> expiry;
    std::size_t searched = 0;  // the buffer's first bytes, known to hold no head end
    for (;;) {
        std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
        bool whole = pending.find("\r\n\r\n", searched) != std::string_view::npos;
        if (whole || pending.size() >= kHeaderLimit) {
            beast::error_code ec;
            std::size_t used = parser.put(buffer.data(), ec);
            if (parser.is_header_done()) {
                HeadRead read{{}, scan_raw_head(pending.substr(0, used))};
                buffer.consume(used);
                co_return read;
            }
            // The parser stopped short of the head's end: it refused a field,
            // or the head is too large.
            co_return HeadRead{ec ? ec : http::error::bad_line_ending, scan_raw_head(pending)};
        }
        searched = pending.size() < 3 ? 0 : pending.size() - 3;
        std::size_t room = std::min(std::max(kReadReserve, buffer.capacity() - buffer.size()),
                                    buffer.max_size() - buffer.size());
        auto space = buffer.prepare(room);
        ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0) {
            buffer.commit(static_cast<std::size_t>(n));
            if (slot) slot->heard();
            continue;
        }
        if (n == 0) co_return HeadRead{asio::error::eof, {}};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return HeadRead{beast::error_code(errno, boost::system::system_category()), {}};
        if (!expiry) expiry.emplace(stream.get_executor(), deadline);
        if (slot) {
            slot->waiting_for_head([&buffer, fd] {
                return head_end_unread(
                    fd,
                    std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()),
                    kHeaderLimit);
            });
        }
        beast::error_code ec = co_await wait_readable(stream.socket(), *expiry);
        if (slot) slot->waiting_for_head(nullptr);
        if (ec) co_return HeadRead{ec, {}};
    }
}

// After a large head, the read buffer gives its room back: what is left of
// the bytes read moves to a buffer of the usual size.
void shrink_after_head(beast::flat_buffer& buffer) {
    if (buffer.capacity() <= kReadReserve || buffer.size() > kReadReserve) return;
    buffer.shrink_to_fit();
    buffer.reserve(kReadReserve);
}

// The answer to a body whose framing this server does not read, or none
// when the framing is one it reads: no Transfer-Encoding, or exactly one
// coding, chunked. Anything else leaves the body's end unknown, and its
// bytes would be read as the next request.
std::optional<Reply> framing_refusal(const RawHeadFacts& facts, bool parser_chunked) {
    if (!facts.transfer_encoding && !parser_chunked) return std::nullopt;
    if (facts.only_chunked() && parser_chunked) return std::nullopt;
    // A coding this server does not implement, or chunked where it cannot
    // be the body's framing.
    return server_answer(501, "unsupported transfer coding");
}

// The answer to a head the parser refused for its framing fields: a
// Transfer-Encoding given twice or beside a Content-Length, or a
// Content-Length that is malformed or given twice with different values.
std::optional<Reply> framing_field_refusal(const beast::error_code& error,
                                           const RawHeadFacts& facts) {
    if (error != http::error::bad_transfer_encoding && error != http::error::bad_content_length &&
        error != http::error::multiple_content_length) {
        return std::nullopt;
    }
    if (facts.transfer_encoding && !facts.only_chunked())
        return server_answer(501, "unsupported transfer coding");
    if (facts.transfer_encoding) return server_answer(400, "unsupported transfer coding");
    if (error == http::error::multiple_content_length)
        return server_answer(400, "conflicting content lengths");
    return server_answer(400, "invalid content length");
}

// The answer when a chunked body's framing outgrew the read buffer: the
// bytes waiting there are a chunk-size line (with its extensions), or the
// last chunk's line and the trailer section after it.
Reply framing_too_long(const beast::flat_buffer& buffer) {
    std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);  // the end of the last chunk
    std::size_t digits = pending.find_first_not_of("0123456789abcdefABCDEF");
    bool last_chunk = digits != 0 && digits != std::string_view::npos &&
                      pending.substr(0, digits).find_first_not_of('0') == std::string_view::npos &&
                      pending.find("\r\n") != std::string_view::npos;
    return last_chunk ? server_answer(431, "request trailers too large")
                      : server_answer(400, "chunk header too long");
}

// The answer to a body that could not be read whole, or none when the
// connection just ends (the caller went, or was too slow).
std::optional<Reply> body_refusal(const beast::error_code& error,
                                  const beast::flat_buffer& buffer) {
    if (error == http::error::buffer_overflow) return framing_too_long(buffer);
    if (error == http::error::body_limit) return server_answer(413, "request body too large");
    if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension)
        return server_answer(400, "malformed chunk header");
    return std::nullopt;
}

// What a session holds of the request under way: its head as parsed, then
// the whole request. All of it is let go before a caller not let in is
// answered (see answer_not_let_in).
struct RequestInHand {
    std::optional<http::request_parser<http::string_body>> parser;
    // Trailer fields of a chunked body are never taken as headers: the
    // handlers see the head's fields as they were before the body. Kept for
    // callers let in alone.
    std::optional<http::fields> head_fields;
    std::optional<http::request<http::string_body>> request;

    void let_go() {
        request.reset();
        head_fields.reset();
        parser.reset();
    }
};

// Sends an answer to a caller who has not been let in (or whose request
// ends the connection), within the refusal's write limit. Unless `keep`, the
// connection is ending from now on, and first in line to make room.
// `head_only`: the request was HEAD.
//
// Nothing of the request is held while the answer waits to be written, and
// an answer that ends the connection gives the read buffer back too: a
// crowd whose answers queue behind one another, or are read slowly, holds
// no heads, only its connections.
asio::awaitable<Outcome> answer_not_let_in(beast::tcp_stream& stream, ConnectionSlot* slot,
                                           RequestInHand& held, beast::flat_buffer& buffer,
                                           Reply reply, bool keep, bool head_only = false) {
    held.let_go();
    if (!keep) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
    if (slot && !keep) slot->stand(Standing::Ending);
    if (AnswerProbe probe = not_let_in_answer_probe().load())
        probe(stream.socket().native_handle());
    bool written = co_await write_whole(stream, reply, keep, kRefusalWriteTimeout, head_only);
    if (!written) co_return Outcome::Close;
    co_return keep ? Outcome::Next : Outcome::CloseAfterAnswer;
}

// Ends a connection whose answer said it closes while its caller may still
// be sending (a body the server never read, pipelined requests): the send
// side is shut, so the caller reads the answer and then its end, and what
// still comes is read into a small scratch buffer and dropped, for a moment
// at most, before the socket closes. Closing with those bytes unread would
// reset the connection, and a caller may lose its answer to the reset.
asio::awaitable<void> close_after_answer(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    // One per io thread, written by that thread's reads alone; what lands
    // in it is never looked at.
    thread_local std::array<char, kLingerScratch> scratch;
    stream.expires_after(kLingerTime);
    for (;;) {
        auto [read_error, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
        if (read_error) co_return;
    }
}

// The bytes of one connection, request after request: read a head, check
// its framing, route and size, check access on the head, read the body of
// a caller let in, run the handler, write the answer; and again while the
// connection is kept alive. A caller who is refused is answered at once,
// with its body unread, and its connection closes.
asio::awaitable<void> serve_session(std::shared_ptr<beast::tcp_stream> stream_ptr,
                                    std::shared_ptr<const ProxyState> state, ConnectionSlot* slot) {
    beast::tcp_stream& stream = *stream_ptr;
    auto stand = [slot](Standing standing) {
        if (slot) slot->stand(standing);
    };
    beast::flat_buffer buffer;
    // Room for a usual request in one read rather than several small ones.
    buffer.reserve(kReadReserve);
    bool ever_admitted = false;
    Outcome outcome = Outcome::Close;
    for (;;) {
        // Waiting for a request: the connection may be closed to make room,
        // after every one not let in when its caller was let in before.
        stand(ever_admitted ? Standing::KeptAlive : Standing::NotLetIn);
        RequestInHand held;
        // Used up to the answer to a caller not let in, which lets it go.
        auto& parser = held.parser.emplace();
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);  // applied once the route is known
        // Whatever a body left in the buffer stays within this limit too.
        buffer.max_size(std::max(kHeadBufferLimit, buffer.size()));
        auto head_time = ever_admitted ? kHeadTimeout : kFirstHeadTimeout;
        // Until a request is let in, the connection may be closed to make
        // room, whatever its caller does or does not read.
        HeadRead read = co_await read_head(stream, buffer, parser, slot, Clock::now() + head_time);
        bool head_only = parser.get().method() == http::verb::head;
        if (read.error) {
            std::optional<Reply> answer = framing_field_refusal(read.error, read.facts);
            if (read.error == http::error::header_limit)
                answer = server_answer(431, "request header too large");
            if (answer) {
                outcome = co_await answer_not_let_in(stream, slot, held, buffer, std::move(*answer),
                                                     false, head_only);
            }
            break;
        }
        shrink_after_head(buffer);
        auto& head = parser.get();
        drop_inexact_credentials(read.facts, head.base());
        bool keep_alive = head.keep_alive();
        if (head.version() != 11) {
            outcome = co_await answer_not_let_in(stream, slot, held, buffer,
                                                 server_answer(505, "only HTTP/1.1 is served"),
                                                 false, head_only);
            break;
        }
        if (std::optional<Reply> refusal = framing_refusal(read.facts, parser.chunked())) {
            outcome = co_await answer_not_let_in(stream, slot, held, buffer, std::move(*refusal),
                                                 false, head_only);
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
            outcome = co_await answer_not_let_in(stream, slot, held, buffer, std::move(reply), keep,
                                                 head_only);
            if (outcome != Outcome::Next) break;
            continue;
        }

        auto length = parser.content_length();
        if (length && *length > kBodyLimit) {
            outcome = co_await answer_not_let_in(
                stream, slot, held, buffer, server_answer(413, "request body too large"), false);
            break;
        }
        parser.body_limit(kBodyLimit);

        if (!parser.is_done()) {
            // The access check on the head, before any of the body is read:
            // a caller it refuses is answered at once, without a 100
            // Continue, and its body is never read. A caller it lets in is
            // never closed to make room while its body arrives. The handler
            // runs the check again, after the body, and answers.
            std::string no_body;
            secrets::SnapshotPtr credentials;
            if (std::optional<Reply> refusal = refuse_access(
                    *state, GatewayRequest{head, no_body, route.action}, credentials)) {
                outcome = co_await answer_not_let_in(stream, slot, held, buffer,
                                                     std::move(*refusal), false);
                break;
            }
            stand(Standing::Serving);
            if (parser.chunked()) held.head_fields.emplace(head.base());
            if (expects_continue(head)) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                stream.expires_after(kWriteTimeout);
                auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
                if (ec) break;
            }
            stream.expires_after(kBodyTimeout);
            buffer.max_size(std::max(kChunkFramingLimit, buffer.size()));
            auto [body_error, n] = co_await http::async_read(stream, buffer, parser, kTuple);
            if (body_error) {
                if (std::optional<Reply> answer = body_refusal(body_error, buffer))
                    outcome = co_await answer_not_let_in(stream, slot, held, buffer,
                                                         std::move(*answer), false);
                break;
            }
        }
        stream.expires_never();
        stand(Standing::Serving);

        http::request<http::string_body>& request = held.request.emplace(parser.release());
        bool admitted = false;
        GatewayRequest gateway_request{held.head_fields ? *held.head_fields : request.base(),
                                       request.body(), route.action, &admitted};
        Reply reply;
        try {
            reply = co_await run_handler(route.handler, *state, gateway_request);
        } catch (const std::exception&) {
            reply = server_answer(500, "internal gateway error");
        }
        if (!admitted) {
            // A caller not let in gets this one answer, and the connection
            // closes after it.
            outcome =
                co_await answer_not_let_in(stream, slot, held, buffer, std::move(reply), false);
            break;
        }
        ever_admitted = true;
        bool written = reply.stream
                           ? co_await write_streamed(stream, reply, keep_alive)
                           : co_await write_whole(stream, reply, keep_alive, kWriteTimeout);
        if (!written || !keep_alive) break;
    }
    // Nothing of the request is held while the caller is given its moment
    // (see answer_not_let_in).
    if (outcome == Outcome::CloseAfterAnswer) co_await close_after_answer(stream);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const ProxyState> state) {
    co_await serve_session(std::make_shared<beast::tcp_stream>(std::move(socket)), std::move(state),
                           nullptr);
}

std::function<void()>& accept_hook() {
    static std::function<void()> hook;
    return hook;
}

std::atomic<AnswerProbe>& not_let_in_answer_probe() {
    static std::atomic<AnswerProbe> probe{nullptr};
    return probe;
}

std::size_t connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxConnections;
    std::size_t soft = static_cast<std::size_t>(limit.rlim_cur);
    // Each caller may hold a connection to the service, and as many again may
    // wait idle in the upstream pool.
    std::size_t usable = soft > kDescriptorReserve + 24 ? soft - kDescriptorReserve : 24;
    return std::min(kMaxConnections, usable / 3);
}

namespace {

// One accepted connection, holding its slot in the table while it is served.
asio::awaitable<void> run_session(std::shared_ptr<beast::tcp_stream> stream,
                                  std::shared_ptr<const ProxyState> state,
                                  std::unique_ptr<ConnectionSlot> slot) {
    co_await serve_session(std::move(stream), std::move(state), slot.get());
}

// Takes the connections waiting in the listen queue, up to `most`, each
// close-on-exec from the start and on the next io thread in turn; waits
// while none is waiting. The acceptor's own accept cannot ask for
// close-on-exec. An error comes back only when nothing was taken.
asio::awaitable<std::tuple<boost::system::error_code, std::vector<tcp::socket>>> accept_waiting(
    tcp::acceptor& listener, std::size_t most) {
    std::vector<tcp::socket> taken;
    for (;;) {
        while (taken.size() < most) {
            int fd =
                ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                tcp::socket socket(runtime::next_io());
                boost::system::error_code ec;
                if (socket.assign(tcp::v4(), fd, ec); ec) {
                    ::close(fd);
                    if (taken.empty()) co_return std::tuple{ec, std::move(taken)};
                    break;
                }
                taken.push_back(std::move(socket));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            boost::system::error_code ec(errno, boost::system::system_category());
            if (taken.empty()) co_return std::tuple{ec, std::move(taken)};
            break;
        }
        if (!taken.empty()) co_return std::tuple{boost::system::error_code{}, std::move(taken)};
        auto [ec] = co_await listener.async_wait(tcp::acceptor::wait_read, kTuple);
        if (ec) co_return std::tuple{ec, std::move(taken)};
    }
}

bool passing_accept_error(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
           ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
           ec == asio::error::no_memory;
}

asio::awaitable<void> serve_gateway(tcp::acceptor listener, std::shared_ptr<const ProxyState> state,
                                    StopHandler on_stop) {
    try {
        std::size_t cap = connection_cap();
        auto table = std::make_shared<ConnectionTable>(cap);
        for (;;) {
            // A few at a time, so that at the cap the closes that make room
            // for them run at once, each on its own thread.
            auto [ec, sockets] = co_await accept_waiting(listener, std::min(kAcceptBatch, cap));
            if (ec) {
                if (passing_accept_error(ec)) {
                    asio::steady_timer pause(listener.get_executor(), 100ms);
                    co_await pause.async_wait(kTuple);
                    continue;
                }
                on_stop(os_error_text(ec));
                co_return;
            }
            // Each is served only once there is a place for it: at the cap,
            // once as many connections have really been closed.
            co_await table->make_room(sockets.size());
            for (tcp::socket& socket : sockets) {
                if (accept_hook()) accept_hook()();
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
                std::unique_ptr<ConnectionSlot> slot = table->open(stream);
                // Each connection lives on one io thread, taken in turn.
                auto executor = stream->get_executor();
                asio::co_spawn(executor, run_session(std::move(stream), state, std::move(slot)),
                               asio::detached);
            }
        }
    } catch (const std::exception& e) {
        on_stop(std::string("the accept loop failed: ") + e.what());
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
    if (ec = open_close_on_exec(listener, endpoint.protocol()); ec) return err(os_error_text(ec));
    // Accepted with accept4 when the acceptor is ready (see accept_connection).
    if (listener.non_blocking(true, ec); ec) return err(os_error_text(ec));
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
