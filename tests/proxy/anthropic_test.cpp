// The Anthropic pass-through against the fake service.
#include <gtest/gtest.h>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

TEST_F(GatewayTest, ForwardsTheRawBodyWithTheApiKeyAndTwoHeaders) {
    service.on("POST", "/api/v1/messages",
               Reply::text(200, "event: done\n\n", "text/event-stream; charset=utf-8"));
    const std::string body = "{not json, forwarded as is";
    for (const char* route :
         {"/claude-desktop", "/claude-desktop/v1/messages", "/v1/messages?beta=true"}) {
        auto answer = call("POST", route, body,
                           {{"anthropic-version", "2023-06-01"},
                            {"anthropic-beta", "tools-\xC3\xA9"},
                            {"x-api-key", "caller-key"},
                            {"Content-Type", "text/plain"},
                            {"User-Agent", "caller/1"}});
        EXPECT_EQ(answer.status, 200) << route;
        EXPECT_EQ(answer.body, "event: done\n\n");
        EXPECT_EQ(answer.header("content-type"), "text/event-stream; charset=utf-8");
    }
    auto sent = service.requests_to("POST", "/api/v1/messages");
    ASSERT_EQ(sent.size(), 3u);
    for (const Request& r : sent) {
        EXPECT_EQ(r.target, "/api/v1/messages");
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.header("authorization"), "Bearer sk-test-key");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(r.header("anthropic-beta"));  // not visible ASCII: left out
        EXPECT_FALSE(r.header("x-api-key"));
        EXPECT_EQ(r.header("user-agent"), "ZAVO-Desktop-Proxy/0.2.6");
        EXPECT_EQ(r.header("authorization")->find(token), std::string::npos);
        EXPECT_NE(r.header("host"), "127.0.0.1:" + std::to_string(port));
    }
    // Connections to the service are reused.
    EXPECT_LT(sent.back().connection, 3u);
}

TEST_F(GatewayTest, DefaultContentTypeIsEventStream) {
    service.on("POST", "/api/v1/messages", [](const Request&) {
        Reply reply = Reply::text(201, R"({"id":"msg"})");
        reply.headers.clear();
        return reply;
    });
    auto answer = call("POST", "/v1/messages", "{}");
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.header("content-type"), "text/event-stream");
    EXPECT_EQ(answer.body, R"({"id":"msg"})");
    EXPECT_EQ(answer.headers.count("content-length"), 0u);  // the gateway frames the body itself
}

TEST_F(GatewayTest, PiecesArriveBeforeTheServiceHasFinished) {
    service.on("POST", "/api/v1/messages",
               Reply::stream({"event: a\ndata: 1\n\n", "event: b\ndata: 2\n\n"}, 6000ms));
    auto started = std::chrono::steady_clock::now();
    auto answer = call("POST", "/v1/messages", "{}");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, "event: a\ndata: 1\n\nevent: b\ndata: 2\n\n");
    ASSERT_GE(answer.pieces.size(), 2u);
    // The service waits 6 s between its pieces: a first piece well before
    // that came as it was sent, whatever the load.
    EXPECT_LT(answer.pieces.front().at - started, 4000ms)
        << "the first piece waited for the whole answer";
    EXPECT_GE(answer.pieces.back().at - started, 5900ms);
}

TEST_F(GatewayTest, FailureStatusesAndRedirectsNeverPassTheBodyOn) {
    struct Case {
        Reply reply;
        int status;
        const char* message;
    };
    std::vector<Case> cases = {
        {Reply::json(429, Json{{"error", "slow down"}}), 429, "upstream returned HTTP 429"},
        {Reply::json(500, Json{{"error", "boom"}}), 500, "upstream returned HTTP 500"},
        {Reply::redirect(302, service.base_url() + "/elsewhere"), 302,
         "upstream returned HTTP 302"},
        {Reply::redirect(307, "http://example.invalid/api/v1/messages"), 307,
         "upstream returned HTTP 307"},
    };
    for (Case& c : cases) {
        service.on("POST", "/api/v1/messages", c.reply);
        auto answer = call("POST", "/v1/messages", "{}");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, Json({{"error", {{"message", c.message}}}}).dump());
    }
    EXPECT_TRUE(service.requests_to("POST", "/elsewhere").empty()) << "a redirect was followed";
}

TEST_F(GatewayTest, MidStreamResetCutsTheAnswerOff) {
    service.on("POST", "/api/v1/messages",
               Reply::stream({"data: 1\n\n", "data: 2\n\n"}, 50ms).reset_at_end());
    auto answer = call("POST", "/v1/messages", "{}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "data: 1\n\ndata: 2\n\n");
    EXPECT_FALSE(answer.complete) << "the final chunk must not be sent after a failure";
}

TEST_F(GatewayTest, NoApiKeyAndUnreachableService) {
    secrets::clear_secret(env, secrets::kApiKey);
    auto no_key = call("POST", "/v1/messages", "{}");
    EXPECT_EQ(no_key.status, 401);
    EXPECT_EQ(no_key.json()["error"]["message"], "no API key is available; sign in again");
    EXPECT_EQ(service.request_count(), 0u);

    ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk-2"));
    service.on("POST", "/api/v1/messages", Reply::reset());
    auto reset = call("POST", "/v1/messages", "{}");
    EXPECT_EQ(reset.status, 502);
    EXPECT_EQ(
        reset.json()["error"]["message"].get<std::string>().rfind("upstream request failed: ", 0),
        0u)
        << reset.body;
}

}  // namespace
}  // namespace kelvara::test
