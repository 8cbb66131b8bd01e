// The gateway against local callers without the token: many idle or slow
// connections, large bodies that are never finished, slow catalogs; and the
// gateway's state once its accept loop has failed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <future>
#include <thread>

#include "gateway_fixture.hpp"
#include "lib/runtime.hpp"
#include "proxy/server.hpp"
#include "support/crowd.hpp"

namespace kelvara::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A count-tokens call with the token on a new connection: its status and
// how long the answer took.
std::pair<int, Clock::duration> timed_call(std::uint16_t port, const std::string& token,
                                           const std::string& body = "{}") {
    auto started = Clock::now();
    HttpAnswer answer =
        http_exchange(port, http_request("POST", "/v1beta/models/m:countTokens", port,
                                         {{"Authorization", "Bearer " + token}}, body));
    return {answer.status, Clock::now() - started};
}

// Sends raw bytes on a new connection and reads whatever comes back until
// the gateway closes it or `limit` passes; empty when nothing came.
std::string first_reply(std::uint16_t port, const std::string& raw, Clock::duration limit) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(raw), ec);
    std::string got;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char block[4096];
        std::size_t n = socket.read_some(asio::buffer(block), ec);
        if (ec) break;
        got.append(block, n);
    }
    return got;
}

// 1,000 connections without the token, held open and reopened as the
// gateway closes them, while a caller with the token calls again and again:
// every call is answered. Each is answered well within a second on a quiet
// machine (the figure is printed); the bound is one load cannot reach, while
// a caller shut out waits for the crowd's head time-outs or is never served.
TEST_F(GatewayTest, TokenlessCrowdDoesNotShutOutCallersWithTheToken) {
    Crowd crowd(port, 1000, Crowd::partial_head());
    ASSERT_TRUE(crowd.wait_held(1000));
    std::this_thread::sleep_for(500ms);
    Clock::duration worst{};
    for (int i = 0; i < 30; ++i) {
        auto [status, took] = timed_call(port, token);
        EXPECT_EQ(status, 200) << "call " << i;
        worst = std::max(worst, took);
    }
    auto worst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
    std::printf("crowding: caller with the token served 30 of 30 calls, worst %lld ms\n",
                static_cast<long long>(worst_ms));
    EXPECT_LT(worst, 10s) << "worst " << worst_ms << " ms";
    EXPECT_GT(crowd.closed_by_server(), 0u);
}

// A connection that never completes its first request head is closed after
// the short head time-out, not the kept-alive one.
TEST_F(GatewayTest, AnUnfinishedFirstHeadIsClosedSoon) {
    auto started = Clock::now();
    first_reply(port, Crowd::partial_head(), 40s);
    auto took = Clock::now() - started;
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 25s) << "closed after "
                         << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
}

// Bodies of callers not let in are never read: a caller without the token
// is refused on its head alone, with its body unsent (the answer would
// otherwise wait for it), and its connection closes; a caller with the token
// has its body read and is served.
TEST_F(GatewayTest, BodiesOfCallersNotLetInAreNeverRead) {
    struct Case {
        const char* what;
        std::string head;
        const char* status_line;
    };
    const Case cases[] = {
        {"no token", Crowd::body_head(1 << 20), "HTTP/1.1 401"},
        {"wrong token",
         "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer zvg_x\r\n"
         "Content-Length: 1048576\r\n\r\n",
         "HTTP/1.1 401"},
        {"browser origin",
         "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://a\r\nAuthorization: "
         "Bearer " +
             token + "\r\nContent-Length: 1048576\r\n\r\n",
         "HTTP/1.1 403"},
        {"chunked, no token",
         "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "10\r\n0123456789abcdef\r\n",
         "HTTP/1.1 401"},
    };
    for (const Case& c : cases) {
        std::string reply = first_reply(port, c.head, 10s);
        EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << c.what << ": " << reply.substr(0, 40);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
    }
    // The caller with the token gets its 1 MiB body read and answered.
    std::string big = "{\"a\":\"" + std::string(1 << 20, 'y') + "\"}";
    auto [status, took] = timed_call(port, token, big);
    EXPECT_EQ(status, 200);
}

// Agents asking for model lists from a slow service hold up only one another:
// work the page's commands give the blocking threads starts at once.
TEST_F(GatewayTest, SlowCatalogsDoNotHoldUpThePagesCommands) {
    ASSERT_TRUE(secrets::set_secret(env, secrets::kDeviceToken, "device-1"));
    service.on("GET", "/api/desktop/catalog",
               Reply::json(200, FakeService::default_catalog()).after(4000ms));
    constexpr int kCalls = 200;
    std::vector<std::thread> agents;
    for (int i = 0; i < kCalls; ++i) {
        agents.emplace_back([this] {
            http_exchange(port, http_request("GET", "/v1/models", port,
                                             {{"Authorization", "Bearer " + token}}));
        });
    }
    ASSERT_TRUE(service.wait_for_requests(16, 5000ms));
    std::this_thread::sleep_for(300ms);
    Clock::duration worst{};
    for (int i = 0; i < 10; ++i) {
        auto started = std::make_shared<std::promise<Clock::time_point>>();
        auto asked = Clock::now();
        runtime::run_on_blocking_threads([started] { started->set_value(Clock::now()); });
        worst = std::max(worst, started->get_future().get() - asked);
        std::this_thread::sleep_for(50ms);
    }
    // Behind the slow catalogs a command would wait for one of them to end,
    // close to 4 s; at once is well under a millisecond on a quiet machine.
    EXPECT_LT(worst, 2500ms) << "a command waited "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()
                             << " ms";
    for (auto& agent : agents) agent.join();
}

// If the accept loop fails, the gateway is not reported as running, and the
// next start binds again.
TEST(GatewayAcceptLoop, AFailedLoopIsNotReportedAsRunning) {
    FakeService service;
    TempDir home;
    Environment env = home_env(home.path());
    env.service_base_url = service.base_url();
    env.gateway_port = free_port();
    ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk"));
    auto& cell = *new proxy::GatewayCell();
    proxy::accept_hook() = [] { throw std::runtime_error("out of memory"); };
    ASSERT_TRUE(cell.start(env));
    http_exchange(env.gateway_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto deadline = Clock::now() + 2s;
    while (cell.port() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    proxy::accept_hook() = nullptr;
    EXPECT_FALSE(cell.port()) << "reported running with nothing listening";
    ASSERT_TRUE(cell.stop_error());
    EXPECT_NE(cell.stop_error()->find("out of memory"), std::string::npos);

    auto again = cell.start(env);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(
        http_exchange(env.gateway_port, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status,
        404);
}

}  // namespace
}  // namespace kelvara::test
