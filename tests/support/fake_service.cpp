#include "support/fake_service.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <map>
#include <stdexcept>
#include <thread>

#include "lib/hex_digit.hpp"
#include "support/test_paths.hpp"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace kelvara::test {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Compares byte by byte, ignoring case, with tolower applied to unsigned char; used for header
// names.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// '+' becomes a space, as in form encoding, and a '%' not followed by two hex digits is kept as it
// is: "a%2Fb+c" decodes to "a/b c".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
                   hex_digit_value(text[i + 2]) >= 0) {
            out +=
                static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps letters, digits and '-', '_', '.', '~'; every other byte becomes %XX in upper-case hex, so
// a space gives %20 and '/' gives %2F.
std::string percent_encode(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Scans the &-separated pairs in order and returns the first whose decoded name matches; a pair
// without '=' gives "" rather than no value. For "a=1&b&c=x%20y", b gives "", c gives "x y", and d
// gives nullopt.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Returns the digest as lower-case hex, two digits per byte.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// The bytes served as the installer download.
const std::string& installer_bytes() {
    // Built once on first use, so the bytes served under /downloads/ and the hash in the version
    // manifest always agree.
    static const std::string bytes = [] {
        std::string b = "KELVARA-FAKE-INSTALLER\n";
        for (int i = 0; i < 4096; ++i) b += static_cast<char>(i * 31 % 251);
        return b;
    }();
    return bytes;
}

struct Route {
    std::string method;
    std::string path;
    Handler handler;

    bool matches(std::string_view m, std::string_view p) const {
        if (m != method) return false;
        if (!path.empty() && path.back() == '*')
            return p.substr(0, path.size() - 1) ==
                   std::string_view(path).substr(0, path.size() - 1);
        return p == path;
    }
};

}  // namespace

// ---- Request -------------------------------------------------------------

std::string Request::path() const {
    // Everything before the first '?', or the whole target when there is none.
    return target.substr(0, target.find('?'));
}

std::string Request::query() const {
    auto q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
}

// Returns the first field whose name matches, ignoring case; later fields with the same name are
// not seen.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

Json Request::json() const {
    // Parsed with exceptions turned off, so a body that is not JSON gives a non-object value
    // instead of throwing; the handlers below check is_object() before reading fields.
    return Json::parse(body, nullptr, false);
}

// ---- Gate ----------------------------------------------------------------

void Gate::open() {
    {
        // The waiter is notified after the lock is released; wait_until's predicate rechecks
        // open_, so a wait that starts after open() returns at once.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// True once the gate is opened by the deadline, false on timeout; the predicate guards against
// spurious wakeups.
bool Gate::wait_until(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return opened_.wait_until(lock, deadline, [this] { return open_; });
}

// ---- StreamFeed ----------------------------------------------------------

void StreamFeed::push(std::string piece) {
    {
        // All four setters signal the single condition variable changed_, so next() and
        // wait_client_gone() both wake on any change and recheck their own conditions.
        std::lock_guard lock(mutex_);
        pieces_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

void StreamFeed::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void StreamFeed::reset() {
    {
        std::lock_guard lock(mutex_);
        reset_ = true;
    }
    changed_.notify_all();
}

bool StreamFeed::client_gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

bool StreamFeed::wait_client_gone(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return gone_; });
}

// Waits up to the deadline for a piece or for the end. Pieces come out in push order, and pieces
// pushed before finish() or reset() are still handed out before the end shows. nullopt means
// either a timeout or the end, and ended() tells the two apart.
std::optional<std::string> StreamFeed::next(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return !pieces_.empty() || finished_ || reset_; });
    if (pieces_.empty()) return std::nullopt;
    std::string piece = std::move(pieces_.front());
    pieces_.erase(pieces_.begin());
    return piece;
}

// The feed counts as ended only once it is drained, so a reset never drops pieces already queued.
bool StreamFeed::ended() const {
    std::lock_guard lock(mutex_);
    return pieces_.empty() && (finished_ || reset_);
}

bool StreamFeed::was_reset() const {
    std::lock_guard lock(mutex_);
    return reset_;
}

// Set by the server's writer when a write fails or the client has hung up, and seen by the test
// through client_gone() or wait_client_gone().
void StreamFeed::mark_client_gone() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    changed_.notify_all();
}

// ---- Reply ---------------------------------------------------------------

Reply Reply::json(int status, const Json& body) {
    return text(status, body.dump(), "application/json");
}

Reply Reply::json(int status, const OrderedJson& body) {
    return text(status, body.dump(), "application/json");
}

// Sets Content-Type as a header entry; a script's own Content-Type replaces it in
// reply_from_script.
Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// No body and no Content-Type, so it goes out with Content-Length 0.
Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    return r;
}

// A streamed reply goes out chunked, with its status left at Reply's default; pause is waited
// between chunks, never before the first one.
Reply Reply::stream(std::vector<std::string> chunks, Millis pause, std::string content_type) {
    Reply r;
    r.streamed = true;
    r.chunks = std::move(chunks);
    r.pause = pause;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

// Has no fixed chunks; its pieces come from the feed while the reply is being written.
Reply Reply::fed(std::shared_ptr<StreamFeed> feed, std::string content_type) {
    Reply r = stream({}, Millis(0), std::move(content_type));
    r.feed = std::move(feed);
    return r;
}

// Sets the status itself, because stream() does not take one.
Reply Reply::endless(int status, std::shared_ptr<EndlessBody> body, std::string content_type) {
    Reply r;
    r.status = status;
    r.streamed = true;
    r.endless_body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

Reply Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// The connection is reset before any head is written.
Reply Reply::reset() {
    Reply r;
    r.reset_now = true;
    return r;
}

// Appends the header, so a name set twice goes out twice; returns the reply so calls can be
// chained.
Reply& Reply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::after(Millis d) {
    delay = d;
    return *this;
}

Reply& Reply::held(std::shared_ptr<Gate> g) {
    gate = std::move(g);
    return *this;
}

// Applies only to non-streamed replies: the body is cut after body_bytes and the connection reset,
// while the head still announces the full length.
Reply& Reply::reset_after(std::size_t body_bytes) {
    reset_after_bytes = body_bytes;
    return *this;
}

// Applies only to streamed replies: the terminating chunk is replaced by a reset.
Reply& Reply::reset_at_end() {
    reset_after_chunks = true;
    return *this;
}

// Forces Connection: close, and the sending side is shut down after the reply.
Reply& Reply::closing() {
    close_after = true;
    return *this;
}

// ---- The server ------------------------------------------------------------

struct FakeService::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;

    // Guards routes, log, listeners, connections, open_sockets and workers.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Route> routes;
    std::vector<Request> log;
    std::vector<std::function<void(const Request&)>> listeners;
    std::uint64_t connections = 0;
    std::map<std::uint64_t, int> open_sockets;  // connection -> fd, for shutdown
    // done is shared with the worker's thread, so reap_workers joins only threads that have
    // finished and never blocks.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;
    // Checked by every wait and stream loop, so stop() is noticed within one 20 ms step.
    std::atomic<bool> stopping{false};

    // Sleeps until the deadline or until the server stops; false if stopping.
    bool sleep_until(Clock::time_point deadline) const {
        while (!stopping.load()) {
            auto now = Clock::now();
            if (now >= deadline) return true;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(20)));
        }
        return false;
    }

    bool wait_gate(const Gate& gate) const {
        while (!stopping.load())
            if (gate.wait_until(Clock::now() + std::chrono::milliseconds(20))) return true;
        return false;
    }

    // Searches from the newest route, so a later on() for the same method and path overrides
    // earlier ones, the defaults included. The handler is returned as a copy so it runs without
    // the lock, and an empty Handler means no route matched.
    Handler route_for(const std::string& method, const std::string& path) const {
        std::lock_guard lock(mutex);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it)
            if (it->matches(method, path)) return it->handler;
        return {};
    }

    // Listeners are copied and then called after unlocking, so a listener can call back into the
    // service without deadlock; the request is logged and waiters are woken before any listener
    // runs.
    void record(const Request& request) {
        std::vector<std::function<void(const Request&)>> to_call;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            to_call = listeners;
        }
        arrived.notify_all();
        for (auto& f : to_call) f(request);
    }

    // Blocks in accept; stop() wakes it by shutting down the listening socket, and the stopping
    // check right after accept ends the thread whatever accept returned. Other accept errors wait
    // 5 ms and try again.
    void accept_loop() {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (stopping.load()) return;
            if (ec) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Heads and bodies go out in separate writes: no Nagle delay between them.
            socket.set_option(tcp::no_delay(true), ec);
            // The new thread's cleanup locks the same mutex, so it cannot run before its Worker
            // entry and open_sockets entry are in place.
            std::lock_guard lock(mutex);
            // Finished workers are joined on every new connection, so the list stays short over a
            // long test.
            reap_workers();
            // Ids start at 1, and the counter doubles as the total number of accepted connections.
            std::uint64_t id = ++connections;
            open_sockets[id] = socket.native_handle();
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back({std::thread([this, id, done, s = std::move(socket)]() mutable {
                                   try {
                                       serve(id, s);
                                   } catch (...) {
                                       // A malformed reply (a status outside
                                       // 100-999, ...) ends only its connection.
                                   }
                                   {
                                       std::lock_guard l(mutex);
                                       open_sockets.erase(id);
                                   }
                                   boost::system::error_code ignored;
                                   s.close(ignored);
                                   // done is set last, after the socket is closed, so a reap joins
                                   // only a thread that has nothing left to do but return.
                                   done->store(true);
                               }),
                               done});
        }
    }

    // Joins the connection threads that have ended; the mutex is held.
    void reap_workers() {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Lingering on with a zero timeout makes close send an RST instead of a FIN, dropping any
    // unsent data.
    static void reset_connection(tcp::socket& socket) {
        boost::system::error_code ignored;
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }

    // One connection: read a request, answer it, and again while it is kept alive.
    void serve(std::uint64_t id, tcp::socket& socket) {
        // The buffer lives across requests, so bytes read past one request, such as a pipelined
        // next request, feed the next parser.
        boost::beast::flat_buffer buffer;
        for (;;) {
            // A fresh parser for each request; a head over 1 MiB or a body over 256 MiB makes the
            // read fail and ends the connection.
            http::request_parser<http::string_body> parser;
            parser.header_limit(1024 * 1024);
            parser.body_limit(256 * 1024 * 1024);
            boost::system::error_code ec;
            http::read(socket, buffer, parser, ec);
            // Any read error, the client's close included, ends the connection without an answer.
            if (ec || stopping.load()) return;
            auto& message = parser.get();

            Request request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message)
                request.headers.emplace_back(std::string(field.name_string()),
                                             std::string(field.value()));
            request.body = message.body();
            request.connection = id;
            // Logged before routing, so requests that match no route are recorded too.
            record(request);

            Handler handler = route_for(request.method, request.path());
            Reply reply = Reply::json(404, Json{{"error", "not found"}});
            if (handler) {
                // A handler that throws answers 500; nothing leaves this thread.
                try {
                    reply = handler(request);
                } catch (const std::exception& e) {
                    reply = Reply::json(
                        500, Json{{"error", std::string("fake handler failed: ") + e.what()}});
                }
            }
            // Follows the request's HTTP version and Connection header, unless the reply asked for
            // closing().
            bool keep_alive = message.keep_alive() && !reply.close_after;
            if (!answer(socket, reply, keep_alive)) return;
            if (!keep_alive) {
                // Half-closes the sending side so the client sees the end of the stream; the
                // worker then closes the socket.
                socket.shutdown(tcp::socket::shutdown_send, ec);
                return;
            }
        }
    }

    // Sends one reply; false when the connection is finished.
    bool answer(tcp::socket& socket, const Reply& reply, bool keep_alive) {
        // Runs in this order: the delay, then the gate, then a reset, so a reset reply can also be
        // delayed or held.
        if (reply.delay.count() > 0 && !sleep_until(Clock::now() + reply.delay)) return false;
        if (reply.gate && !wait_gate(*reply.gate)) return false;
        if (reply.reset_now) {
            reset_connection(socket);
            return false;
        }

        http::response<http::empty_body> head;
        head.version(11);
        head.result(static_cast<unsigned>(reply.status));
        head.set(http::field::server, "kelvara-fake-service");
        for (const auto& [name, value] : reply.headers) head.insert(name, value);
        head.keep_alive(keep_alive);
        boost::system::error_code ec;

        if (reply.streamed) {
            // Even a fixed list goes out chunked, so each piece and the pauses between them reach
            // the client as separate chunks.
            head.chunked(true);
            http::response_serializer<http::empty_body> serializer(head);
            http::write_header(socket, serializer, ec);
            if (ec) return false;
            bool first = true;
            for (const auto& piece : reply.chunks) {
                if (!first && reply.pause.count() > 0 && !sleep_until(Clock::now() + reply.pause))
                    return false;
                first = false;
                if (piece.empty()) continue;  // an empty chunk would end the body
                net::write(socket, http::make_chunk(net::buffer(piece)), ec);
                if (ec) return false;
            }
            // When several sources are set, they go out in this order: fixed chunks, then the
            // feed, then the endless body.
            if (reply.feed && !feed_stream(socket, *reply.feed)) return false;
            if (reply.endless_body && !endless_stream(socket, *reply.endless_body)) return false;
            // Resetting instead of sending the last chunk leaves the client with a body cut off
            // after its last data chunk.
            if (reply.reset_after_chunks) {
                reset_connection(socket);
                return false;
            }
            // The zero-length chunk that ends the body.
            net::write(socket, http::make_chunk_last(), ec);
            return !ec;
        }

        // Announces the full body length even when reset_after cuts the body short, so the client
        // expects bytes it never gets.
        head.content_length(reply.body.size());
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(socket, serializer, ec);
        if (ec) return false;
        std::size_t to_send = reply.body.size();
        if (reply.reset_after_bytes) to_send = std::min(to_send, *reply.reset_after_bytes);
        if (to_send > 0) net::write(socket, net::buffer(reply.body.data(), to_send), ec);
        if (ec) return false;
        if (reply.reset_after_bytes) {
            reset_connection(socket);
            return false;
        }
        return true;
    }

    // True when the peer has closed its side of the connection.
    static bool peer_closed(tcp::socket& socket) {
        pollfd p{socket.native_handle(), POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        char byte;
        return ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // Writes the prefix, then the filler until the client hangs up or the
    // limit is reached; false when the connection ended.
    bool endless_stream(tcp::socket& socket, EndlessBody& body) {
        // 64 KiB made of the one filler character.
        const std::string block(64 * 1024, body.filler);
        boost::system::error_code ec;
        std::uint64_t sent = 0;
        // Each piece becomes one chunk. A failed write is taken to mean the client is gone and is
        // recorded in body.client_gone; body.sent is updated after every write so a test can watch
        // progress.
        auto write = [&](std::string_view piece) {
            if (piece.empty()) return true;
            net::write(socket, http::make_chunk(net::buffer(piece.data(), piece.size())), ec);
            if (ec) {
                body.client_gone.store(true);
                return false;
            }
            sent += piece.size();
            body.sent.store(sent);
            return true;
        };
        std::string_view prefix = body.prefix;
        // The prefix is cut to the limit, so the limit bounds the whole body: with a limit of 10
        // and a 16-byte prefix, 10 bytes go out and no filler follows.
        if (prefix.size() > body.limit) prefix = prefix.substr(0, body.limit);
        if (!write(prefix)) return false;
        // Sends whole blocks and then the remainder: a limit of 200 KiB goes out as 64, 64, 64 and
        // 8 KiB.
        while (sent < body.limit) {
            if (stopping.load()) return false;
            std::uint64_t left = body.limit - sent;
            if (!write(
                    std::string_view(block).substr(0, std::min<std::uint64_t>(left, block.size()))))
                return false;
        }
        return true;
    }

    // Writes the feed's pieces as they come; false when the connection ended
    // (reset by the feed, client gone, server stopping).
    bool feed_stream(tcp::socket& socket, StreamFeed& feed) {
        boost::system::error_code ec;
        for (;;) {
            if (stopping.load()) return false;
            auto piece = feed.next(Clock::now() + std::chrono::milliseconds(20));
            if (piece) {
                // Skipped, because an empty chunk would end the body.
                if (piece->empty()) continue;
                net::write(socket, http::make_chunk(net::buffer(*piece)), ec);
                if (ec) {
                    feed.mark_client_gone();
                    return false;
                }
                continue;
            }
            if (feed.ended()) {
                // After finish(), true is returned so answer() writes the last chunk; after
                // reset(), the connection is reset instead.
                if (!feed.was_reset()) return true;
                reset_connection(socket);
                return false;
            }
            if (peer_closed(socket)) {
                feed.mark_client_gone();
                return false;
            }
        }
    }

    // The flag is set first so every loop sees it, and shutting down the listening socket wakes
    // the blocking accept. The accept thread is joined before the workers are taken, so no worker
    // can be added after the move. Shutting down each open socket wakes workers blocked in a read
    // or write.
    void stop() {
        stopping.store(true);
        boost::system::error_code ignored;
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        if (accept_thread.joinable()) accept_thread.join();
        acceptor.close(ignored);
        std::vector<Worker> to_join;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, fd] : open_sockets) ::shutdown(fd, SHUT_RDWR);
            // Moved out under the lock and joined without it, because each worker needs the lock
            // to finish.
            to_join = std::move(workers);
        }
        for (auto& w : to_join) w.thread.join();
    }
};

// Port 0 lets the system pick a free port, which port() reads back; open, bind and listen throw on
// failure. Defaults are installed before the accept thread starts, and routes added later by on()
// come after them and win.
FakeService::FakeService(bool defaults, std::uint16_t port) : impl_(std::make_shared<Impl>()) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(net::socket_base::max_listen_connections);
    if (defaults) install_defaults();
    // The thread gets the raw Impl pointer; the destructor stops and joins it before impl_ can go
    // away.
    impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeService::~FakeService() {
    impl_->stop();
}

std::uint16_t FakeService::port() const {
    return impl_->acceptor.local_endpoint().port();
}

std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

void FakeService::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

// The reply is copied into the handler, and each request gets its own copy of it.
void FakeService::on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), [reply](const Request&) { return reply; });
}

// Each request takes the next reply, and after the last one that reply repeats: A, B gives A, B,
// B, B. An empty list answers 204. The counter is shared by every connection, so it has its own
// mutex.
void FakeService::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    on(std::move(method), std::move(path), [state, replies = std::move(replies)](const Request&) {
        std::lock_guard lock(state->first);
        if (replies.empty()) return Reply::empty(204);
        std::size_t i = std::min(state->second++, replies.size() - 1);
        return replies[i];
    });
}

std::vector<Request> FakeService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// Compares the path without its query.
std::vector<Request> FakeService::requests_to(std::string_view method,
                                              std::string_view path) const {
    std::vector<Request> out;
    std::lock_guard lock(impl_->mutex);
    for (const auto& r : impl_->log)
        if (r.method == method && r.path() == path) out.push_back(r);
    return out;
}

std::size_t FakeService::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log.size();
}

// Clears only the log; connection_count() keeps counting.
void FakeService::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

// Counts every logged request, including those before the call, so clear_requests() first to wait
// for new ones only.
bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

// Listeners run on the worker's thread for each request, after it is logged and before it is
// routed.
void FakeService::on_request(std::function<void(const Request&)> f) {
    std::lock_guard lock(impl_->mutex);
    impl_->listeners.push_back(std::move(f));
}

// The total number of accepted connections, not the number open now.
std::uint64_t FakeService::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// ---- Default answers ---------------------------------------------------------

Json FakeService::default_catalog() {
    // Builds one catalog entry; the four prices are per million tokens.
    auto model = [](const char* id, const char* name, std::vector<std::string> protocols,
                    bool recommended, double in, double out, double cached, double write) {
        return Json{{"id", id},
                    {"name", name},
                    {"billing", "token"},
                    {"protocols", protocols},
                    {"recommended", recommended},
                    {"inputPricePerMillion", in},
                    {"outputPricePerMillion", out},
                    {"cachedInputPricePerMillion", cached},
                    {"cacheWriteInputPricePerMillion", write}};
    };
    return Json{{"models", Json::array({model("claude-sonnet-4-5", "Claude Sonnet 4.5",
                                              {"anthropic"}, true, 3, 15, 0.3, 3.75),
                                        model("gpt-5", "GPT-5", {"openai-chat", "openai-responses"},
                                              true, 1.25, 10, 0.125, 0),
                                        model("gemini-2.5-pro", "Gemini 2.5 Pro",
                                              {"gemini", "openai-chat"}, false, 1.25, 10, 0.31, 0),
                                        model("deepseek-chat", "DeepSeek Chat", {"openai-chat"},
                                              false, 0.27, 1.1, 0.07, 0)})}};
}

// Ordered so the keys are dumped in a fixed order.
OrderedJson FakeService::default_ensure_response() {
    return OrderedJson{{"key", "sk-fake-0123456789abcdef"},
                       {"keyMasked", "sk-fake-****cdef"},
                       {"keyType", "desktop"},
                       {"created", false},
                       {"spendLimit", OrderedJson{{"enabled", false},
                                                  {"limitUsd", nullptr},
                                                  {"spentUsd", 1.5},
                                                  {"reached", false},
                                                  {"resetAt", nullptr}}}};
}

namespace {

// A 1x1 PNG, served as every studio result.
const std::string& result_png() {
    // The length is given explicitly because the data contains zero bytes, which would end a plain
    // C string.
    static const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
        "\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54"
        "\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02\x87\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00"
        "\x49\x45\x4e\x44\xae\x42\x60\x82",
        70);
    return png;
}

// A task whose result URLs point back at this server (host as the client named it).
Json studio_task(const Request& request, const std::string& id, const std::string& kind,
                 const std::string& status) {
    // Only succeeded tasks get a URL. It uses the request's Host header so the client fetches
    // results from the address it called; the id is percent-encoded into the path, and the suffix
    // follows kind.
    Json urls = Json::array();
    if (status == "succeeded")
        urls.push_back("http://" + request.header("Host").value_or("127.0.0.1") +
                       "/studio/results/" + percent_encode(id) +
                       (kind == "image" ? ".png" : ".mp4"));
    return Json{{"id", id},        {"kind", kind},     {"status", status},
                {"urls", urls},    {"error", nullptr}, {"createdAt", "2026-01-01T00:00:00Z"},
                {"expired", false}};
}

// Echoes the requested model or a default. With stream set to true, it answers a fixed series of
// server-sent events 5 ms apart whose two text deltas join to "Hello", the same text as the
// non-streamed answer.
Reply anthropic_message(const Request& request) {
    Json body = request.json();
    std::string model = body.is_object() && body.contains("model") && body["model"].is_string()
                            ? body["model"].get<std::string>()
                            : "claude-sonnet-4-5";
    bool stream = body.is_object() && body.contains("stream") && body["stream"] == true;
    if (!stream) {
        return Reply::json(200,
                           Json{{"id", "msg_fake"},
                                {"type", "message"},
                                {"role", "assistant"},
                                {"model", model},
                                {"content", Json::array({{{"type", "text"}, {"text", "Hello"}}})},
                                {"stop_reason", "end_turn"},
                                {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}});
    }
    // One event in server-sent-event form: an event line, a data line, then a blank line.
    auto event = [](const char* name, const Json& data) {
        return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
    };
    return Reply::stream(
        {event("message_start", {{"type", "message_start"},
                                 {"message",
                                  {{"id", "msg_fake"},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"model", model},
                                   {"content", Json::array()},
                                   {"usage", {{"input_tokens", 5}, {"output_tokens", 0}}}}}}),
         event("content_block_start", {{"type", "content_block_start"},
                                       {"index", 0},
                                       {"content_block", {{"type", "text"}, {"text", ""}}}}),
         event("content_block_delta", {{"type", "content_block_delta"},
                                       {"index", 0},
                                       {"delta", {{"type", "text_delta"}, {"text", "Hel"}}}}),
         event("content_block_delta", {{"type", "content_block_delta"},
                                       {"index", 0},
                                       {"delta", {{"type", "text_delta"}, {"text", "lo"}}}}),
         event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}),
         event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", "end_turn"}}},
                                 {"usage", {{"output_tokens", 2}}}}),
         event("message_stop", {{"type", "message_stop"}})},
        std::chrono::milliseconds(5));
}

// Same shape as the message handler, in the chat-completion format: the streamed deltas join to
// "Hello", the last data chunk carries finish reason "stop", and the stream ends with "data:
// [DONE]".
Reply chat_completion(const Request& request) {
    Json body = request.json();
    std::string model = body.is_object() && body.contains("model") && body["model"].is_string()
                            ? body["model"].get<std::string>()
                            : "gpt-5";
    bool stream = body.is_object() && body.contains("stream") && body["stream"] == true;
    if (!stream) {
        return Reply::json(
            200,
            Json{{"id", "chatcmpl-fake"},
                 {"object", "chat.completion"},
                 {"created", 1767225600},
                 {"model", model},
                 {"choices",
                  Json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", "Hello"}}},
                                {"finish_reason", "stop"}}})},
                 {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 1}, {"total_tokens", 6}}}});
    }
    // finish is null in every chunk except the last.
    auto chunk = [&](const Json& delta, const Json& finish) {
        Json c{{"id", "chatcmpl-fake"},
               {"object", "chat.completion.chunk"},
               {"created", 1767225600},
               {"model", model},
               {"choices",
                Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
        return "data: " + c.dump() + "\n\n";
    };
    return Reply::stream({chunk({{"role", "assistant"}, {"content", ""}}, nullptr),
                          chunk({{"content", "Hel"}}, nullptr), chunk({{"content", "lo"}}, nullptr),
                          chunk(Json::object(), "stop"), "data: [DONE]\n\n"},
                         std::chrono::milliseconds(5));
}

}  // namespace

void FakeService::install_defaults() {
    const std::string email = "user@example.com";

    // Browser side of the sign-in: back to the loopback redirect with a code.
    on("GET", "/desktop/authorize", [](const Request& r) {
        auto redirect_uri = query_value(r.query(), "redirect_uri");
        // Without redirect_uri there is nowhere to send the browser, so the answer is 400.
        if (!redirect_uri) return Reply::text(400, "missing redirect_uri");
        std::string state = query_value(r.query(), "state").value_or("");
        std::string location = *redirect_uri +
                               (redirect_uri->find('?') == std::string::npos ? "?" : "&") +
                               "code=fake-code&state=" + percent_encode(state);
        return Reply::redirect(302, location);
    });
    on("POST", "/api/desktop/exchange",
       Reply::json(200, Json{{"token", "fake-device-token"}, {"user", {{"email", email}}}}));
    on("GET", "/api/desktop/devices",
       Reply::json(200, Json{{"devices", Json::array({{{"id", "dev-1"}, {"name", "Desktop"}}})}}));
    on("POST", "/api/desktop/keys/ensure", Reply::json(200, default_ensure_response()));
    on("GET", "/api/desktop/catalog", Reply::json(200, default_catalog()));
    on("GET", "/api/desktop/account",
       Reply::json(200, Json{{"email", email}, {"balanceUsd", 42.5}, {"currency", "USD"}}));
    on("POST", "/api/key-query", Reply::json(200, Json{{"balance", 42.5}}));
    on("POST", "/api/desktop/change-password", Reply::json(200, Json{{"ok", true}}));

    on("GET", "/api/desktop/studio/models",
       Reply::json(200,
                   Json{{"images", Json::array({{{"id", "image-1"},
                                                 {"label", "Image One"},
                                                 {"ratios", {"1:1", "16:9"}},
                                                 {"sizes", {"1K", "2K"}},
                                                 {"outputFormats", {"png", "jpeg"}},
                                                 {"acceptsReference", true},
                                                 {"priceUsd", 0.04}}})},
                        {"videos", Json::array({{{"id", "video-1"},
                                                 {"label", "Video One"},
                                                 {"perSecondUsd", {{"1080p", 0.5}, {"720p", 0.3}}},
                                                 {"maxSecondsByResolution", {{"1080p", 8}}},
                                                 {"minSeconds", 4},
                                                 {"aspects", {"landscape", "portrait"}},
                                                 {"frames", "either"},
                                                 {"promptSkill", true}}})},
                        {"balanceUsd", 42.5}}));
    on("GET", "/api/desktop/studio/tasks", [](const Request& r) {
        // Always lists one succeeded image task and one running video task.
        return Reply::json(
            200, Json{{"tasks", Json::array({studio_task(r, "task-1", "image", "succeeded"),
                                             studio_task(r, "task-2", "video", "running")})}});
    });
    on("POST", "/api/desktop/studio/tasks", [](const Request& r) {
        Json body = r.json();
        // The kind comes from the body, or "image" when the body has none.
        std::string kind = body.is_object() && body.contains("kind") && body["kind"].is_string()
                               ? body["kind"].get<std::string>()
                               : "image";
        return Reply::json(200, Json{{"task", studio_task(r, "task-new", kind, "running")}});
    });
    on("GET", "/api/desktop/studio/tasks/*", [](const Request& r) {
        // The id is decoded from the rest of the path, and the task is always reported as a
        // succeeded image.
        std::string id =
            percent_decode(r.path().substr(std::string("/api/desktop/studio/tasks/").size()));
        return Reply::json(200, Json{{"task", studio_task(r, id, "image", "succeeded")}});
    });

    on("GET", "/studio/results/*", [](const Request& r) {
        // Every result serves the same PNG bytes; only the Content-Type depends on whether the
        // path ends in ".mp4".
        bool video = r.path().size() > 4 && r.path().substr(r.path().size() - 4) == ".mp4";
        return Reply::text(200, result_png(), video ? "video/mp4" : "image/png");
    });

    on("POST", "/api/v1/messages", anthropic_message);
    on("POST", "/api/v1/chat/completions", chat_completion);

    // Self-update: a manifest pointing at an installer served here.
    on("GET", "/api/desktop/version", [](const Request& r) {
        std::string host = r.header("Host").value_or("127.0.0.1");
        return Reply::json(
            200, Json{{"latestVersion", "0.2.7"},
                      {"minSupportedVersion", "0.2.0"},
                      {"releaseNotes", "Fixes and improvements."},
                      {"macos",
                       {{"url", "http://" + host + "/downloads/Kelvara-Desktop-0.2.7.dmg"},
                        {"sha256", sha256_hex(installer_bytes())}}},
                      {"windows", nullptr}});
    });
    // Any path under /downloads/ serves the same installer bytes.
    on("GET", "/downloads/*", Reply::text(200, installer_bytes(), "application/octet-stream"));
}

// ---- Scripts -------------------------------------------------------------------

namespace {

// One REPLY of the script format; the error text or "" in `error`.
Reply reply_from_script(const Json& entry, std::string& error) {
    // The reply kind is set by the first key present: chunks, then json, then body, and none of
    // them leaves an empty Reply. Some checks return at once; others only set error and let
    // parsing go on, so a later problem can replace an earlier message, and callers must test
    // error.
    Reply reply;
    if (!entry.is_object()) {
        error = "a reply must be an object";
        return reply;
    }
    // A missing key gives the fallback; a negative or non-integer value records an error and also
    // gives the fallback.
    auto number = [&](const char* key, long long fallback) -> long long {
        if (!entry.contains(key)) return fallback;
        if (!entry[key].is_number_integer() || entry[key].get<long long>() < 0) {
            error = std::string("\"") + key + "\" must be a non-negative integer";
            return fallback;
        }
        return entry[key].get<long long>();
    };
    // A missing key counts as false; a non-boolean value records an error and also counts as
    // false.
    auto flag = [&](const char* key) {
        if (!entry.contains(key)) return false;
        if (!entry[key].is_boolean()) error = std::string("\"") + key + "\" must be a boolean";
        return entry[key].is_boolean() && entry[key].get<bool>();
    };
    // Set only for chunks, because resetAtEnd works only on streamed replies.
    bool has_type = false;
    if (entry.contains("chunks")) {
        if (!entry["chunks"].is_array()) {
            error = "\"chunks\" must be a list of texts";
            return reply;
        }
        std::vector<std::string> chunks;
        for (const auto& c : entry["chunks"]) {
            if (!c.is_string()) {
                error = "\"chunks\" must be a list of texts";
                return reply;
            }
            chunks.push_back(c.get<std::string>());
        }
        reply = Reply::stream(std::move(chunks), std::chrono::milliseconds(number("pauseMs", 0)));
        has_type = true;
    } else if (entry.contains("json")) {
        // Any JSON value is accepted, not only objects.
        reply = Reply::json(200, entry["json"]);
    } else if (entry.contains("body")) {
        if (!entry["body"].is_string()) {
            error = "\"body\" must be a text";
            return reply;
        }
        reply = Reply::text(200, entry["body"].get<std::string>());
    }
    // Applies to every kind, replacing the 200 the builders set; it defaults to 200.
    reply.status = static_cast<int>(number("status", 200));
    if (reply.status < 100 || reply.status > 999) error = "\"status\" must be from 100 to 999";
    if (entry.contains("headers")) {
        if (!entry["headers"].is_object()) {
            error = "\"headers\" must be an object of texts";
            return reply;
        }
        for (const auto& [name, value] : entry["headers"].items()) {
            if (!value.is_string()) {
                error = "\"headers\" must be an object of texts";
                return reply;
            }
            // A script's Content-Type replaces the one the reply kind chose.
            if (iequals(name, "content-type"))
                std::erase_if(reply.headers,
                              [](const auto& h) { return iequals(h.first, "content-type"); });
            reply.with_header(name, value.get<std::string>());
        }
    }
    reply.after(std::chrono::milliseconds(number("delayMs", 0)));
    if (flag("reset")) reply.reset_now = true;
    // Applied only when the key is present, since 0 is a meaningful cut: the head is sent and then
    // the connection is reset.
    if (entry.contains("resetAfterBytes"))
        reply.reset_after(static_cast<std::size_t>(number("resetAfterBytes", 0)));
    if (flag("resetAtEnd")) {
        // resetAtEnd without chunks is reported as an error.
        if (!has_type) error = "\"resetAtEnd\" needs \"chunks\"";
        reply.reset_at_end();
    }
    if (flag("close")) reply.closing();
    return reply;
}

}  // namespace

// Routes are installed one by one as they pass validation, so on an error the routes before the
// bad one stay in place. Returns "" on success, otherwise the error prefixed with the route's
// index: a second route with status 42 gives route 1: "status" must be from 100 to 999.
std::string FakeService::apply_script(const Json& script) {
    if (!script.is_object() || !script.contains("routes") || !script["routes"].is_array())
        return "the script must be an object with a \"routes\" list";
    std::size_t index = 0;
    for (const auto& route : script["routes"]) {
        std::string where = "route " + std::to_string(index++) + ": ";
        if (!route.is_object() || !route.contains("method") || !route["method"].is_string() ||
            !route.contains("path") || !route["path"].is_string())
            return where + "\"method\" and \"path\" texts are required";
        std::string error;
        if (route.contains("sequence")) {
            // A sequence must be a non-empty list; on_sequence's 204 fallback is therefore never
            // reached from a script.
            if (!route["sequence"].is_array() || route["sequence"].empty())
                return where + "\"sequence\" must be a non-empty list";
            std::vector<Reply> replies;
            for (const auto& entry : route["sequence"]) {
                replies.push_back(reply_from_script(entry, error));
                if (!error.empty()) return where + error;
            }
            on_sequence(route["method"].get<std::string>(), route["path"].get<std::string>(),
                        std::move(replies));
        } else {
            Reply reply = reply_from_script(route, error);
            if (!error.empty()) return where + error;
            on(route["method"].get<std::string>(), route["path"].get<std::string>(),
               std::move(reply));
        }
    }
    return "";
}

// ---- The executable as a child process ----------------------------------------------

FakeServiceProcess::FakeServiceProcess(std::vector<std::string> args) {
    std::string program = (binary_dir() / "kelvara-fake-service").string();
    // The program path becomes argv[0].
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // argv points into the strings in args, so args must stay alive until posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // The pipe is close-on-exec; dup2 onto fd 1 in the child gives a descriptor without that flag,
    // so only stdout carries the pipe across exec.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so the read below sees end of file if the child exits
    // without printing a line.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
    // Reads one byte at a time up to the first newline, because the child's first output line is
    // its base URL; this blocks until the child prints it or exits.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') base_url_ += c;
    close(out[0]);
    if (base_url_.empty()) throw std::runtime_error("kelvara-fake-service printed no address");
}

FakeServiceProcess::~FakeServiceProcess() {
    // pid_ is -1 when the spawn failed, so there is no child to stop.
    if (pid_ <= 0) return;
    // SIGTERM, then a blocking waitpid so the child is reaped before the object goes away.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace kelvara::test
