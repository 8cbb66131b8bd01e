// Who is closed when the gateway needs room, on a gateway whose connection
// cap is small (started under a low open-file limit): never a caller with
// the token, also while its body arrives slowly; and callers that never read
// their refusals cannot stop the gateway from taking new connections.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <optional>
#include <thread>

#include "gateway_fixture.hpp"
#include "proxy/server.hpp"
#include "support/crowd.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace kelvara::test
