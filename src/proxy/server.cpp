#include "proxy/server.hpp"

#include <sys/resource.h>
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
#include <map>
#include <mutex>

#include "lib/runtime.hpp"
#include "proxy/handlers.hpp"
#include "proxy/routes.hpp"
#include "proxy/sockets.hpp"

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
// A connection that was never let in by the access check must send a whole
// request head within this time; one that was waits this long for its next
// request. Each write to the caller must also finish within its limit.
constexpr auto kFirstHeadTimeout = 10s;
// How long a new connection is kept from being closed to make room, unless
// it shows itself slow first (its head comes in pieces).
constexpr auto kNewConnectionGrace = 200ms;
constexpr auto kHeadTimeout = 30s;
constexpr auto kBodyTimeout = 300s;
constexpr auto kWriteTimeout = 300s;
// An answer to a caller the access check has not let in (a refusal, or the
// server's own error answer) must be written within this time, or the
// connection closes: a caller that reads nothing cannot hold it longer.
constexpr auto kRefusalWriteTimeout = 5s;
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

std::atomic<std::uint64_t> g_pending_body_bytes{0};

// Body bytes of one caller not yet let in, counted against the shared
// budget until released.
class BodyReservation {
public:
    BodyReservation() = default;
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;
    ~BodyReservation() { release(); }

    // Counts n more bytes if the budget has room for them.
    bool add(std::uint64_t n) {
        std::uint64_t used = g_pending_body_bytes.load();
        do {
            if (n > kPendingBodyBudget - std::min(used, kPendingBodyBudget)) return false;
        } while (!g_pending_body_bytes.compare_exchange_weak(used, used + n));
        held_ += n;
        return true;
    }
    std::uint64_t held() const { return held_; }
    void release() {
        g_pending_body_bytes -= held_;
        held_ = 0;
    }

private:
    std::uint64_t held_ = 0;
};

// The gateway's live connections, and among them those that may be closed
// to make room: those waiting for a request, and those of callers the access
// check has not let in. The oldest of these goes first.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
public:
    // Connections closed to make room end on their own io threads a moment
    // later; until then the count may pass the cap by a quarter (by 8 at
    // least, so that a small cap still lets new connections in quickly). The
    // overshoot stays within what the descriptor reserve can carry: a low
    // open-file limit gives a small cap, and a fixed slack would then let the
    // callers' and service connections take the descriptors the core needs.
    explicit ConnectionTable(std::size_t cap)
        : cap_(cap), slack_(std::max<std::size_t>(8, cap / 4)) {}

    // What the table knows of one connection; `closable` is read and written
    // on the connection's own io thread only.
    struct Entry {
        std::weak_ptr<beast::tcp_stream> stream;
        asio::any_io_executor executor;
        bool closable = false;
        // Waiting for a request head: bytes not read yet may be that head,
        // and keep the connection from being closed.
        bool awaiting_head = false;
    };

    class Slot {
    public:
        Slot(std::shared_ptr<ConnectionTable> table, std::shared_ptr<Entry> entry)
            : table_(std::move(table)), entry_(std::move(entry)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            mark(false);
            std::lock_guard lock(table_->mutex_);
            --table_->live_;
        }
        // Call on the connection's io thread. `awaiting_head`: the
        // connection waits for a request head (see Entry).
        void mark(bool closable, bool awaiting_head = false) {
            entry_->awaiting_head = awaiting_head;
            if (entry_->closable == closable) return;
            entry_->closable = closable;
            std::lock_guard lock(table_->mutex_);
            if (closable) {
                key_ = ++table_->next_key_;
                table_->closable_.emplace(key_, entry_);
            } else {
                table_->closable_.erase(key_);
            }
        }

    private:
        std::shared_ptr<ConnectionTable> table_;
        std::shared_ptr<Entry> entry_;
        std::uint64_t key_ = 0;
    };

    // Whether a connection may be accepted now: the table has room, or room
    // is made by closing the oldest closable connection (which still counts
    // until it has ended). False while no connection is closable (each serves
    // a caller that was let in, or has only just been accepted), or while too
    // many closed ones have not ended yet: new connections then wait in the
    // listen queue.
    bool make_room() {
        std::shared_ptr<Entry> victim;
        {
            std::lock_guard lock(mutex_);
            if (live_ < cap_) return true;
            if (live_ >= cap_ + slack_ || closable_.empty()) return false;
            victim = std::move(closable_.begin()->second);
            closable_.erase(closable_.begin());
        }
        asio::post(victim->executor, [victim] {
            // Only if it is still waiting or not let in: a connection that
            // has meanwhile started to serve a caller who was let in stays.
            if (!victim->closable) return;
            auto stream = victim->stream.lock();
            if (!stream) return;
            // Bytes that have come in but not been read yet may be a
            // caller's head, behind only because this thread was busy: the
            // connection stays, and becomes closable again once they are read
            // and still do not make a request that was let in. A connection
            // busy with a caller not let in (its body, its refusal) goes.
            boost::system::error_code ec;
            if (victim->awaiting_head && stream->socket().available(ec) > 0 && !ec) {
                victim->closable = false;
                return;
            }
            stream->close();
        });
        return true;
    }

    // The slot of a connection just accepted.
    std::unique_ptr<Slot> open(const std::shared_ptr<beast::tcp_stream>& stream) {
        {
            std::lock_guard lock(mutex_);
            ++live_;
        }
        auto entry = std::make_shared<Entry>();
        entry->stream = stream;
        entry->executor = stream->get_executor();
        return std::make_unique<Slot>(shared_from_this(), std::move(entry));
    }

private:
    const std::size_t cap_;
    const std::size_t slack_;
    std::mutex mutex_;
    std::size_t live_ = 0;
    std::uint64_t next_key_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Entry>> closable_;
};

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

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether the message's body framing is one this server reads: no
// Transfer-Encoding, or codings (all its fields together) in which chunked
// comes once, as the last, and which the parser reads as chunked. Anything
// else leaves the body's end unknown.
bool framing_known(const http::request_parser<http::string_body>& parser) {
    const auto& fields = parser.get();
    std::string_view last;
    bool any = false;
    int chunked = 0;
    auto [from, to] = fields.equal_range(http::field::transfer_encoding);
    for (auto it = from; it != to; ++it) {
        any = true;
        std::string_view value(it->value().data(), it->value().size());
        for (std::size_t start = 0; start <= value.size();) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string_view::npos) comma = value.size();
            std::string_view coding = trim_blanks(value.substr(start, comma - start));
            if (!coding.empty()) last = coding;
            if (beast::iequals(coding, "chunked")) ++chunked;
            start = comma + 1;
        }
    }
    if (!any) return true;
    return beast::iequals(last, "chunked") && chunked == 1 && parser.chunked();
}

// The parser keeps a field's value without the blanks around it, and joins
// a value continued on the next line (a line starting with a blank). The
// access check compares the credential headers exactly as sent, so where
// the first field of a credential header came with blanks after its value,
// or continued on another line, the header is taken out: it cannot match.
// Later fields of the same name count neither way. `raw_head` is the whole
// head, request line first.
void drop_inexact_credentials(std::string_view raw_head, http::fields& fields) {
    auto next_line = [&raw_head] {
        std::size_t end = raw_head.find("\r\n");
        std::string_view line = raw_head.substr(0, end);
        raw_head = end == std::string_view::npos ? std::string_view() : raw_head.substr(end + 2);
        return line;
    };
    next_line();  // the request line
    bool seen_authorization = false, seen_key = false;
    while (!raw_head.empty()) {
        std::string_view line = next_line();
        if (line.empty()) break;  // the end of the head
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        bool authorization = beast::iequals(name, "authorization");
        bool key = beast::iequals(name, "x-goog-api-key");
        if ((!authorization || seen_authorization) && (!key || seen_key)) continue;
        (authorization ? seen_authorization : seen_key) = true;
        std::string_view value = line.substr(colon + 1);
        bool padded = !value.empty() && (value.back() == ' ' || value.back() == '\t') &&
                      !trim_blanks(value).empty();
        bool continued = raw_head.starts_with(' ') || raw_head.starts_with('\t');
        if (padded || continued) fields.erase(name);
    }
}

// Reads a request head into the parser, and its raw bytes, from its first
// byte to its end, into `raw_head`: the bytes the parser read, however many
// reads the head took. `incomplete` runs whenever a read came back without
// the whole head.
template <class Incomplete>
asio::awaitable<beast::error_code> read_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             http::request_parser<http::string_body>& parser,
                                             std::string& raw_head, Incomplete incomplete) {
    raw_head.clear();
    for (bool first = true;; first = false) {
        if (buffer.size() > 0) {
            beast::error_code ec;
            std::size_t used = parser.put(buffer.data(), ec);
            raw_head.append(static_cast<const char*>(buffer.data().data()), used);
            buffer.consume(used);
            if (parser.is_header_done()) co_return beast::error_code{};
            if (ec && ec != http::error::need_more) co_return ec;
        }
        if (!first) incomplete();
        std::size_t room = std::min(std::max(kReadReserve, buffer.capacity() - buffer.size()),
                                    buffer.max_size() - buffer.size());
        if (room == 0) co_return http::error::header_limit;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(room), kTuple);
        if (ec) co_return ec;
        buffer.commit(n);
    }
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

// Sends an answer of the server's own (the caller was not let in), within
// the refusal's write limit; false when the connection is to end (written or
// not). `head_only`: the request was HEAD.
asio::awaitable<bool> answer_and_go_on(beast::tcp_stream& stream, Reply reply, bool keep,
                                       bool head_only = false) {
    bool written = co_await write_whole(stream, reply, keep, kRefusalWriteTimeout, head_only);
    co_return written&& keep;
}

asio::awaitable<void> serve_session(std::shared_ptr<beast::tcp_stream> stream_ptr,
                                    std::shared_ptr<const ProxyState> state, ConnectionSlot* slot) {
    beast::tcp_stream& stream = *stream_ptr;
    beast::flat_buffer buffer;
    // Room for a usual request in one read rather than several small ones.
    buffer.reserve(kReadReserve);
    std::string raw_head;
    bool ever_admitted = false;
    bool first_request = true;
    for (;;) {
        // Waiting for a request: the connection may be closed to make room.
        // A new connection gets a moment first, so that a caller whose head
        // is on its way is not closed before it has been read.
        asio::steady_timer grace(stream.get_executor());
        // The wait may have completed already when it is cancelled: it acts
        // only while the head is still awaited.
        auto awaiting_head = std::make_shared<bool>(true);
        if (slot && first_request) {
            grace.expires_after(kNewConnectionGrace);
            grace.async_wait([slot, awaiting_head](const boost::system::error_code& ec) {
                if (!ec && *awaiting_head) slot->mark(true, true);
            });
        } else if (slot) {
            slot->mark(true, true);
        }
        first_request = false;
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);  // applied once the route is known
        // Whatever a body left in the buffer stays within this limit too.
        buffer.max_size(std::max(kHeadBufferLimit, buffer.size()));
        stream.expires_after(ever_admitted ? kHeadTimeout : kFirstHeadTimeout);
        beast::error_code read_error = co_await read_head(stream, buffer, parser, raw_head, [slot] {
            if (slot) slot->mark(true, true);
        });
        *awaiting_head = false;
        grace.cancel();
        // Until the request is let in, the connection may be closed to make
        // room, whatever its caller does or does not read.
        if (slot) slot->mark(true);
        bool head_only = parser.get().method() == http::verb::head;
        if (read_error) {
            if (read_error == http::error::header_limit) {
                co_await answer_and_go_on(stream, server_answer(431, "request header too large"),
                                          false, head_only);
            } else if (read_error == http::error::bad_transfer_encoding) {
                // Transfer-Encoding fields the parser does not take together
                // (or one beside a Content-Length): the body's end is unknown.
                co_await answer_and_go_on(stream, server_answer(400, "unsupported transfer coding"),
                                          false, head_only);
            }
            break;
        }
        auto& head = parser.get();
        drop_inexact_credentials(raw_head, head.base());
        bool keep_alive = head.keep_alive();
        if (head.version() != 11) {
            co_await answer_and_go_on(stream, server_answer(505, "only HTTP/1.1 is served"), false,
                                      head_only);
            break;
        }
        if (!framing_known(parser)) {
            // The body's end is unknown: its bytes would be read as the next request.
            co_await answer_and_go_on(stream, server_answer(400, "unsupported transfer coding"),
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
            if (!co_await answer_and_go_on(stream, std::move(reply), keep, head_only)) break;
            continue;
        }

        auto length = parser.content_length();
        if (length && *length > kBodyLimit) {
            co_await answer_and_go_on(stream, server_answer(413, "request body too large"), false);
            break;
        }
        parser.body_limit(kBodyLimit);

        // Trailer fields of a chunked body are never taken as headers: the
        // handlers see the head's fields as they were before the body.
        std::optional<http::fields> head_fields;
        if (parser.chunked()) head_fields.emplace(head.base());
        const http::fields& headers = head_fields ? *head_fields : head.base();

        BodyReservation reservation;
        if (!parser.is_done()) {
            // The access check on the head alone, before the body is read,
            // without answering yet: a caller it would let in is never
            // closed to make room while its body arrives, and its body is
            // not counted against the budget of callers not let in. The
            // handler runs the check again, after the body, and answers.
            std::string no_body;
            secrets::SnapshotPtr credentials;
            std::optional<Reply> head_refusal =
                refuse_access(*state, GatewayRequest{headers, no_body, route.action}, credentials);
            if (slot) slot->mark(head_refusal.has_value());
            // A body the budget has no room for is not read for a caller
            // the head's check refuses: it is answered at once and the
            // connection closed with the body unread.
            if (head_refusal && length && !reservation.add(*length)) {
                co_await answer_and_go_on(stream, std::move(*head_refusal), false);
                break;
            }
            if (expects_continue(head)) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                stream.expires_after(head_refusal ? kRefusalWriteTimeout : kWriteTimeout);
                auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
                if (ec) break;
            }
            stream.expires_after(kBodyTimeout);
            buffer.max_size(std::max(kChunkFramingLimit, buffer.size()));
            beast::error_code body_error;
            if (length || !head_refusal) {
                std::tie(body_error, std::ignore) =
                    co_await http::async_read(stream, buffer, parser, kTuple);
            } else {
                // A chunked body of a caller not let in is counted against
                // the budget as it grows.
                while (!body_error && !parser.is_done()) {
                    std::tie(body_error, std::ignore) =
                        co_await http::async_read_some(stream, buffer, parser, kTuple);
                    std::uint64_t size = parser.get().body().size();
                    if (size > reservation.held() && !reservation.add(size - reservation.held())) {
                        co_await answer_and_go_on(stream, std::move(*head_refusal), false);
                        body_error = asio::error::operation_aborted;
                    }
                }
                if (body_error == asio::error::operation_aborted) break;
            }
            if (body_error == http::error::buffer_overflow) {
                Reply answer = head_refusal ? std::move(*head_refusal) : framing_too_long(buffer);
                co_await answer_and_go_on(stream, std::move(answer), false);
                break;
            }
            if (body_error == http::error::body_limit) {
                co_await answer_and_go_on(stream, server_answer(413, "request body too large"),
                                          false);
                break;
            }
            if (body_error) break;
        }
        stream.expires_never();
        if (slot) slot->mark(false);

        http::request<http::string_body> request = parser.release();
        bool admitted = false;
        GatewayRequest gateway_request{head_fields ? *head_fields : request.base(), request.body(),
                                       route.action, &admitted};
        Reply reply;
        try {
            reply = co_await run_handler(route.handler, *state, gateway_request);
        } catch (const std::exception&) {
            reply = server_answer(500, "internal gateway error");
        }
        reservation.release();  // the handler has taken the body or let it go
        ever_admitted = ever_admitted || admitted;
        // A refusal is written within its own short limit, and while it is,
        // the connection may be closed to make room.
        if (slot) slot->mark(!admitted);
        bool written = reply.stream
                           ? co_await write_streamed(stream, reply, keep_alive)
                           : co_await write_whole(stream, reply, keep_alive,
                                                  admitted ? kWriteTimeout : kRefusalWriteTimeout);
        if (!written || !keep_alive) break;
    }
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

std::uint64_t pending_body_bytes() {
    return g_pending_body_bytes.load();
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

// Accepts the next connection, close-on-exec from the start, on the next
// io thread in turn. The acceptor's own accept cannot ask for close-on-exec.
asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_connection(
    tcp::acceptor& listener) {
    for (;;) {
        int fd =
            ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            tcp::socket socket(runtime::next_io());
            boost::system::error_code ec;
            if (socket.assign(tcp::v4(), fd, ec); ec) ::close(fd);
            co_return std::tuple{ec, std::move(socket)};
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            boost::system::error_code ec(errno, boost::system::system_category());
            co_return std::tuple{ec, tcp::socket(listener.get_executor())};
        }
        if (errno == EINTR) continue;
        auto [ec] = co_await listener.async_wait(tcp::acceptor::wait_read, kTuple);
        if (ec) co_return std::tuple{ec, tcp::socket(listener.get_executor())};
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
        auto table = std::make_shared<ConnectionTable>(connection_cap());
        for (;;) {
            while (!table->make_room()) {
                asio::steady_timer pause(listener.get_executor(), 1ms);
                co_await pause.async_wait(kTuple);
            }
            // Each connection lives on one io thread, taken in turn.
            auto [ec, socket] = co_await accept_connection(listener);
            if (ec) {
                if (passing_accept_error(ec)) {
                    asio::steady_timer pause(listener.get_executor(), 100ms);
                    co_await pause.async_wait(kTuple);
                    continue;
                }
                on_stop(os_error_text(ec));
                co_return;
            }
            if (accept_hook()) accept_hook()();
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            std::unique_ptr<ConnectionSlot> slot = table->open(stream);
            auto executor = stream->get_executor();
            asio::co_spawn(executor, run_session(std::move(stream), state, std::move(slot)),
                           asio::detached);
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
