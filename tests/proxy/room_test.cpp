// Who is closed when the gateway needs room, on a gateway whose connection
// cap is small (started under a low open-file limit): never a caller with
// the token, also while its body arrives slowly, and its kept-alive
// connection only after every one without the token; and no crowd without
// the token stops the gateway from taking new connections, whether it never
// reads its refusals, reads every answer and keeps sending, or sends nothing
// and comes back as soon as it is closed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <future>
#include <optional>
#include <thread>

#include "gateway_fixture.hpp"
#include "lib/runtime.hpp"
#include "proxy/server.hpp"
#include "support/crowd.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long milliseconds(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Callers without the token that read every answer and keep sending. Each
// connection pipelines one request again and again, as fast as the gateway
// reads, for `flood_for`; then one request every `pace`. Whatever comes back
// is read and dropped; a connection the gateway closes is opened again at
// once. Requests are given in turn to the connections.
class Pipeliners {
public:
    Pipeliners(std::uint16_t port, std::vector<std::string> requests, std::size_t connections,
               Clock::duration flood_for, Clock::duration pace)
        : port_(port), requests_(std::move(requests)), slots_(connections), pace_(pace) {
        for (const std::string& request : requests_) {
            std::string block;
            while (block.size() < (64u << 10)) block += request;
            blocks_.push_back(std::move(block));
        }
        flood_until_ = Clock::now() + flood_for;
        thread_ = std::thread([this] { run(); });
    }
    ~Pipeliners() {
        stop_ = true;
        thread_.join();
        for (Slot& slot : slots_) {
            if (slot.fd >= 0) ::close(slot.fd);
        }
    }
    std::size_t closed_by_server() const { return closed_.load(); }

private:
    struct Slot {
        int fd = -1;
        std::size_t offset = 0;  // into what is being sent
        std::string_view sending;
        Clock::time_point next{};
    };

    int open_connection() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!connect_loopback(fd, port_)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        std::vector<pollfd> polled(slots_.size());
        char scratch[16384];
        while (!stop_) {
            auto now = Clock::now();
            bool flooding = now < flood_until_;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& slot = slots_[i];
                if (slot.fd < 0) {
                    slot = Slot{};
                    slot.fd = open_connection();
                }
                if (slot.sending.empty() && (flooding || now >= slot.next)) {
                    std::size_t kind = i % requests_.size();
                    slot.sending = flooding ? std::string_view(blocks_[kind])
                                            : std::string_view(requests_[kind]);
                    slot.offset = 0;
                    slot.next = now + pace_;
                }
                short events = POLLIN;
                if (!slot.sending.empty()) events |= POLLOUT;
                polled[i] = {slot.fd, events, 0};
            }
            if (::poll(polled.data(), polled.size(), 10) <= 0) continue;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& slot = slots_[i];
                short got = polled[i].revents;
                if (slot.fd < 0 || got == 0) continue;
                bool ended = (got & (POLLERR | POLLHUP)) != 0;
                if (got & POLLIN) {
                    ssize_t n = ::recv(slot.fd, scratch, sizeof scratch, MSG_DONTWAIT);
                    ended = ended || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                if (!ended && (got & POLLOUT) && !slot.sending.empty()) {
                    std::string_view rest = slot.sending.substr(slot.offset);
                    ssize_t n =
                        ::send(slot.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        slot.offset += static_cast<std::size_t>(n);
                        if (slot.offset == slot.sending.size()) slot.sending = {};
                    }
                    ended = n < 0 && errno != EAGAIN && errno != EINTR;
                }
                if (ended) {
                    ::close(slot.fd);
                    slot.fd = -1;
                    ++closed_;
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<std::string> requests_;
    std::vector<std::string> blocks_;
    std::vector<Slot> slots_;
    Clock::duration pace_;
    Clock::time_point flood_until_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> closed_{0};
    std::thread thread_;
};

class SmallGateway : public ::testing::Test {
protected:
    void SetUp() override {
        rlimit own{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
        rlimit low = own;
        low.rlim_cur = std::min<rlim_t>(256, own.rlim_cur);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        cap = proxy::connection_cap();
        gateway.emplace(service.base_url());
        // Once it answers, the gateway has taken its cap.
        HttpAnswer answer =
            http_exchange(gateway->port, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ::setrlimit(RLIMIT_NOFILE, &own);
        ASSERT_EQ(answer.status, 404);
        port = gateway->port;
        token = gateway->token;
    }

    // A count-tokens request with the token whose body is `body_size` bytes.
    std::string count_tokens(std::size_t body_size, std::string* body) const {
        *body = "{\"pad\":\"" + std::string(body_size - 10, 'p') + "\"}";
        return "POST /v1beta/models/m:countTokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Authorization: Bearer " +
               token + "\r\nContent-Length: " + std::to_string(body->size()) +
               "\r\nConnection: close\r\n\r\n";
    }

    // A count-tokens call with the token on a new connection, the status
    // line of its answer (empty when none came within 10 s) and how long it
    // took.
    std::pair<std::string, Clock::duration> timed_call() const {
        std::string body;
        std::string head = count_tokens(100, &body);
        auto started = Clock::now();
        RawCaller caller(port);
        if (!caller.connected() || !caller.send(head + body)) return {"", Clock::now() - started};
        std::string reply = caller.read_until_closed(10s);
        return {reply.substr(0, reply.find("\r\n")), Clock::now() - started};
    }

    // `calls` calls with the token on fresh connections, `gap` apart: each
    // must be answered 200 within the bound; the worst wait is printed.
    void call_again_and_again(const char* under, int calls, Clock::duration gap) const {
        Clock::duration worst{};
        for (int i = 0; i < calls; ++i) {
            auto [status, took] = timed_call();
            worst = std::max(worst, took);
            ASSERT_EQ(status, "HTTP/1.1 200 OK")
                << under << ": call " << i << " unanswered after " << milliseconds(took) << " ms";
            std::this_thread::sleep_for(gap);
        }
        std::printf("%s (cap %zu): %d of %d calls with the token answered, worst %lld ms%s\n",
                    under, cap, calls, calls, milliseconds(worst),
                    worst < 1s ? " (within 1 s)" : " (over 1 s)");
        // Far above an answer's time on a loaded machine; a caller shut out
        // waits for as long as the crowd stays.
        EXPECT_LT(worst, 10s);
    }

    FakeService service;
    std::optional<StandaloneGateway> gateway;
    std::size_t cap = 0;
    std::uint16_t port = 0;
    std::string token;
};

// Callers without the token, more than the cap and its slack, each with a
// small receive buffer and segment size, pipeline a thousand requests and
// read none of the refusals. A caller with the token is still answered, every
// time (without room made, it would wait for the refusals' write limit).
TEST_F(SmallGateway, UnreadRefusalsDoNotStopNewConnections) {
    std::string pipeline;
    for (int i = 0; i < 1000; ++i) pipeline += "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<RawCaller>> attackers;
    for (std::size_t i = 0; i < 2 * cap; ++i) {
        attackers.push_back(std::make_unique<RawCaller>(port, true));
        ASSERT_TRUE(attackers.back()->connected());
        attackers.back()->send_some(pipeline);
    }
    std::this_thread::sleep_for(1s);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string body;
        std::string head = count_tokens(100, &body);
        RawCaller caller(port);
        ASSERT_TRUE(caller.connected());
        ASSERT_TRUE(caller.send(head + body));
        // The bound is far above what an answer takes, and far below the
        // refusals' old five-minute hold.
        std::string reply = caller.read_until_closed(10s);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u)
            << "attempt " << attempt << ": " << reply.substr(0, 40);
    }
}

// A caller with the token sends a body slowly while a crowd without it
// takes every connection it can: the crowd's connections are closed to make
// room, the caller's is not.
TEST_F(SmallGateway, ACallerWithTheTokenSendingSlowlyIsNotClosedForRoom) {
    std::string body;
    std::string head = count_tokens(200 * 1024, &body);
    RawCaller caller(port);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.send(head + body.substr(0, 1024)));
    std::this_thread::sleep_for(300ms);

    Crowd crowd(port, 3 * cap, Crowd::partial_head());
    ASSERT_TRUE(crowd.wait_held(3 * cap));
    for (std::size_t from = 1024; from < body.size(); from += 10 * 1024) {
        ASSERT_TRUE(caller.send(body.substr(from, 10 * 1024))) << "cut off at " << from;
        std::this_thread::sleep_for(50ms);
    }
    std::string reply = caller.read_until_closed(10s);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 40);
    EXPECT_GT(crowd.closed_by_server(), 0u);
}

// Callers without the token, twice the cap, pipeline requests with 16 KiB
// heads and read every answer: half of them are refused, half are answered
// 404 by the server itself and kept alive. They flood for two seconds, then
// each sends a request every 300 ms. A caller with the token opening a fresh
// connection is answered every time: room is made by closing one of them,
// busy or not, and a new connection is taken only once that close happened.
// (Room-making that spared a busy connection but let the new one in anyway
// soon overran its slack, and then closed nobody for as long as they kept on.)
TEST_F(SmallGateway, CallersThatReadTheirAnswersAndKeepSendingDoNotStopNewConnections) {
    const std::string pad = "X-Pad: " + std::string(16 * 1024, 'p') + "\r\n";
    Pipeliners crowd(port,
                     {"GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n" + pad + "\r\n",
                      "GET /v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n" + pad + "\r\n"},
                     2 * cap, 2s, 300ms);
    std::this_thread::sleep_for(1s);
    call_again_and_again("callers reading their answers and sending on", 15, 200ms);
    EXPECT_GT(crowd.closed_by_server(), 0u);
}

// Connections that send nothing, far more than the cap and nearly as many as
// the listen queue holds, each opened again as soon as the gateway closes it.
// A caller with the token waits behind all of them in the queue, and is
// answered every time: room goes to the connection silent longest, so the
// accept loop goes through the queue at the pace of the closes. (A grace in
// which new connections could not be closed let in a table's worth every
// 200 ms, and kept the caller waiting seconds for each.)
TEST_F(SmallGateway, AnIdleReconnectingCrowdDoesNotHoldBackNewConnections) {
    constexpr std::size_t kIdle = 3900;
    Crowd crowd(port, kIdle, CrowdPlan{"", "", 0, true});
    ASSERT_TRUE(crowd.wait_held(kIdle)) << crowd.held() << " held";
    std::this_thread::sleep_for(500ms);
    call_again_and_again("an idle crowd reopened as closed", 6, 300ms);
    EXPECT_GT(crowd.closed_by_server(), kIdle);
}

// Holds one of the runtime's io threads, not the accept loop's, until
// released: the next connection the gateway takes in is served on it.
class HeldIoThread {
public:
    HeldIoThread() {
        namespace asio = boost::asio;
        // Connections go to the io threads in turn: after the accept loop's
        // own comes the one held here.
        while (&runtime::next_io() != &runtime::io()) {
        }
        std::size_t count = runtime::io_thread_count();
        asio::io_context* next = &runtime::next_io();
        for (std::size_t i = 1; i < count; ++i) runtime::next_io();
        io_ = next;
    }
    ~HeldIoThread() { release(); }
    void hold() {
        boost::asio::post(*io_, [held = released_.get_future().share()] { held.wait(); });
    }
    void release() {
        if (!released) released_.set_value();
        released = true;
    }
    boost::asio::io_context& io() { return *io_; }

private:
    boost::asio::io_context* io_ = nullptr;
    std::promise<void> released_;
    bool released = false;
};

// A caller with the token has sent its whole request, and the one io thread
// that serves its connection is busy, while a crowd without the token fills
// the table and one more comes: the caller's connection, accepted first and
// heard from never since, is the one silent longest, and its close for room
// waits on that thread. Once the thread goes on, the caller is answered, not
// closed with its request unread: whether its head came before the
// connection was taken in (read at once when it is served) or while it
// waited for it (still in the socket when the close comes).
TEST_F(SmallGateway, ACallerWhoseHeadHasArrivedIsNotClosedForRoom) {
    namespace asio = boost::asio;
    for (bool sent_before_served : {true, false}) {
        SCOPED_TRACE(sent_before_served ? "head sent before the connection was served"
                                        : "head sent while the connection waited");
        std::atomic<std::size_t> accepted{0};
        proxy::accept_hook() = [&accepted] { ++accepted; };
        struct Unhook {
            ~Unhook() { proxy::accept_hook() = nullptr; }
        } unhook;
        auto wait_accepted = [&](std::size_t n) {
            auto deadline = Clock::now() + 10s;
            while (accepted.load() < n && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
            return accepted.load() >= n;
        };
        // Gateways of earlier tests may still be taking in connections their
        // crowds left queued, on the same io threads: first until they stop.
        for (auto until = Clock::now() + 10s; Clock::now() < until;) {
            std::size_t seen = accepted.load();
            std::this_thread::sleep_for(200ms);
            if (accepted.load() == seen) break;
        }
        accepted = 0;
        std::string body;
        std::string request = count_tokens(100, &body) + body;

        HeldIoThread thread;
        if (sent_before_served) thread.hold();
        RawCaller caller(port);
        ASSERT_TRUE(caller.connected());
        if (sent_before_served) {
            ASSERT_TRUE(caller.send(request));
        }
        ASSERT_TRUE(wait_accepted(1));
        if (!sent_before_served) {
            // Through the accept loop's thread: by then the connection's
            // session has been handed to its own thread, and waits there.
            std::promise<void> handed;
            asio::post(runtime::io(), [&] {
                thread.hold();
                handed.set_value();
            });
            handed.get_future().wait();
            ASSERT_TRUE(caller.send(request));
        }
        // The table fills, one connection at a time, and one more needs
        // room: the caller's is first in line. Its close waits on the held
        // thread, and nothing more is taken in until it has run.
        std::vector<std::unique_ptr<RawCaller>> crowd;
        while (crowd.size() + 1 < cap) {
            crowd.push_back(std::make_unique<RawCaller>(port));
            ASSERT_TRUE(wait_accepted(crowd.size() + 1));
        }
        crowd.push_back(std::make_unique<RawCaller>(port));
        // Time for the accept loop to take it and pick the caller's
        // connection; were it slower, the caller would only be served
        // before the pick.
        std::this_thread::sleep_for(300ms);
        thread.release();

        std::string reply = caller.read_until_closed(10s);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << "got: " << reply.substr(0, 40);
    }
}

// A caller with the token keeps its connection open between requests while
// a crowd without the token, three times the cap, takes every connection it
// can and has many of them closed for room: the caller's idle connection is
// not among them, and serves its next request.
TEST_F(SmallGateway, AKeptAliveConnectionOfACallerLetInOutlastsACrowd) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    boost::beast::flat_buffer buffer;
    auto exchange = [&]() -> unsigned {
        std::string body;
        std::string head = count_tokens(100, &body);
        head.replace(head.find("Connection: close\r\n"), 19, "");
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(head + body), ec);
        http::response<http::string_body> answer;
        if (!ec) http::read(socket, buffer, answer, ec);
        return ec ? 0 : answer.result_int();
    };
    ASSERT_EQ(exchange(), 200u);

    Crowd crowd(port, 3 * cap, Crowd::partial_head());
    ASSERT_TRUE(crowd.wait_held(3 * cap));
    // A table's worth of crowd connections closed for room, several times.
    auto deadline = Clock::now() + 10s;
    while (crowd.closed_by_server() < 4 * cap && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(crowd.closed_by_server(), 4 * cap);
    EXPECT_EQ(exchange(), 200u) << "the kept-alive connection was closed for room";
}

}  // namespace
}  // namespace kelvara::test
