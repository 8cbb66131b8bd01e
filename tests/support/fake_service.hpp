// FakeService: a scripted stand-in for the service, an HTTP/1.1 server on
// 127.0.0.1 with a system-chosen port (Boost.Beast), for tests, the
// kelvara-fake-service executable, page tests and benchmarks.
//
// Every request is recorded (method, target, headers, body, connection) before
// it is answered. Each route answers with a Reply: a whole body, a body sent
// after a delay, an answer held until the test opens a Gate, a chunked stream
// written piece by piece with pauses, or a connection reset (at once, partway
// through a body, or at the end of a stream).
//
//   FakeService server;                       // default routes installed
//   server.on("POST", "/api/v1/chat/completions", [](const Request& r) {
//       return Reply::stream({"data: {...}\n\n", "data: [DONE]\n\n"},
//                            std::chrono::milliseconds(20));
//   });
//   auto url = server.base_url();              // "http://127.0.0.1:PORT"
//   ... server.requests_to("POST", "/api/v1/chat/completions") ...
//
// A test that drives a stream itself pushes pieces into a StreamFeed
// (Reply::fed) and can wait until the client hangs up (wait_client_gone).
//
// Routes are matched on the method and the path (the target without its
// query); a path ending in "*" matches every path with that prefix. The most
// recent matching route wins, so a test overrides a default by adding its own.
// A request that no route matches gets 404 with {"error":"not found"}.
//
// Script format (apply_script, and the executable's --script FILE):
//   {"routes": [ {"method": "GET", "path": "/api/desktop/catalog", REPLY}, ... ]}
// where REPLY is the members
//   "status" (default 200), "headers" {name: value},
//   "json" any value (sent as application/json) or "body" text,
//   "chunks" [texts] with "pauseMs" (a chunked stream, text/event-stream
//   unless "headers" says otherwise), "delayMs", "reset" true,
//   "resetAfterBytes" n, "resetAtEnd" true, "close" true,
// or "sequence": [REPLY, ...] (one per request, the last repeated).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace kelvara::test {

struct Request {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
    std::uint64_t connection = 0;  // 1 for the server's first connection, 2 for the next, ...

    std::string path() const;   // target without "?query"
    std::string query() const;  // after "?", or ""
    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON (a discarded value when it is not JSON).
    Json json() const;
};

// Opened once by the test; answers held on it are sent from then on.
class Gate {
public:
    void open();
    bool is_open() const;
    // Waits until opened or the deadline passes; true when opened.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    bool open_ = false;
};

// The body of a streamed answer, fed by the test while it is being sent:
// each piece pushed is written as one chunk at once. The server notices when
// the client goes away while it waits for the next piece.
class StreamFeed {
public:
    void push(std::string piece);
    void finish();  // the body ends normally (the final chunk)
    void reset();   // the connection is reset
    // True once the client closed its connection during the stream.
    bool client_gone() const;
    bool wait_client_gone(std::chrono::milliseconds timeout) const;

    // Server side: the next piece, or none when the feed finished or was reset
    // (see was_reset), or when nothing came before the deadline (see ended).
    std::optional<std::string> next(std::chrono::steady_clock::time_point deadline);
    bool ended() const;
    bool was_reset() const;
    void mark_client_gone();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> pieces_;
    bool finished_ = false;
    bool reset_ = false;
    bool gone_ = false;
};

// A body that does not end: a prefix, then one filler byte over and over,
// written as a chunked stream until the client goes away (or `limit` bytes
// have gone out in all). The test reads back how far it got.
struct EndlessBody {
    std::string prefix;
    char filler = 'x';
    std::uint64_t limit = 0;

    std::atomic<std::uint64_t> sent{0};    // body bytes written so far
    std::atomic<bool> client_gone{false};  // the client closed the connection
};

struct Reply {
    using Millis = std::chrono::milliseconds;

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Streaming: when set, the body is these pieces, each sent as one chunk of
    // a chunked answer, with `pause` before every piece but the first.
    bool streamed = false;
    std::vector<std::string> chunks;
    Millis pause{0};

    // Streaming fed by the test (Reply::fed), in place of `chunks`.
    std::shared_ptr<StreamFeed> feed;

    // An endless chunked body (Reply::endless), in place of `chunks`.
    std::shared_ptr<EndlessBody> endless_body;

    Millis delay{0};                               // before anything is sent
    std::shared_ptr<Gate> gate;                    // nothing is sent until it opens
    bool reset_now = false;                        // no answer: the connection is reset
    std::optional<std::size_t> reset_after_bytes;  // whole body: reset after this many body bytes
    bool reset_after_chunks = false;               // stream: reset instead of the final chunk
    bool close_after = false;                      // "Connection: close" and close after the answer

    static Reply json(int status, const Json& body);
    static Reply json(int status, const OrderedJson& body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain");
    static Reply empty(int status);
    // A chunked answer; SSE pieces are written as "data: ...\n\n" by the caller.
    static Reply stream(std::vector<std::string> chunks, Millis pause = Millis(0),
                        std::string content_type = "text/event-stream");
    // A chunked answer whose pieces the test pushes into the feed.
    static Reply fed(std::shared_ptr<StreamFeed> feed,
                     std::string content_type = "text/event-stream");
    // A chunked answer whose body never ends (see EndlessBody).
    static Reply endless(int status, std::shared_ptr<EndlessBody> body,
                         std::string content_type = "application/json");
    // A redirect to an absolute or relative location.
    static Reply redirect(int status, std::string location);
    // The connection is reset without any answer.
    static Reply reset();

    Reply& with_header(std::string name, std::string value);
    Reply& after(Millis delay);
    Reply& held(std::shared_ptr<Gate> gate);
    Reply& reset_after(std::size_t body_bytes);
    Reply& reset_at_end();  // streams only
    Reply& closing();
};

using Handler = std::function<Reply(const Request&)>;

class FakeService {
public:
    // Starts listening at once on 127.0.0.1 (port 0: chosen by the system).
    // With defaults, every exchange of the service answers with plausible
    // success bodies (see install_defaults).
    explicit FakeService(bool defaults = true, std::uint16_t port = 0);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT", no trailing slash

    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, Reply reply);
    // Answers the next requests of a route from the list, one each, then the
    // last one again for every later request.
    void on_sequence(std::string method, std::string path, std::vector<Reply> replies);

    // The default routes: every exchange with the service.
    void install_defaults();

    // Adds the routes of a script (the executable's --script format, below);
    // the error text when the script is malformed, "" otherwise.
    std::string apply_script(const Json& script);

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
    std::size_t request_count() const;
    void clear_requests();
    // Waits until at least n requests have arrived in all; true if they did.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Calls f with every request as it arrives (after it is recorded).
    void on_request(std::function<void(const Request&)> f);

    // Connections accepted so far.
    std::uint64_t connection_count() const;

    // The defaults' data, for tests that compare against them.
    static Json default_catalog();
    static OrderedJson default_ensure_response();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The kelvara-fake-service executable started as a child process, stopped
// (SIGTERM) when this object goes away.
class FakeServiceProcess {
public:
    explicit FakeServiceProcess(std::vector<std::string> args = {});
    ~FakeServiceProcess();
    FakeServiceProcess(const FakeServiceProcess&) = delete;
    FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

    // The first line the executable printed (its base URL).
    const std::string& base_url() const { return base_url_; }

private:
    int pid_ = -1;
    std::string base_url_;
};

}  // namespace kelvara::test
