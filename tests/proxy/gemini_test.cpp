// The Gemini route against the fake service: the order of checks, token
// counts, whole answers and the translated stream.
#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>

#include "gateway_fixture.hpp"
#include "proxy/stream_translation.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// The chat-completions path on the fake service that both Gemini routes forward to.
const std::string kChat = "/api/v1/chat/completions";

// One server-sent event: a data line holding the compact dump, then a blank line.
std::string event(const Json& payload) {
    return "data: " + payload.dump() + "\n\n";
}
// A chat-completions stream chunk whose single choice carries a text delta.
Json text_delta(const std::string& text) {
    return {{"choices", {{{"delta", {{"content", text}}}}}}};
}

// The exact Gemini frame expected for one text delta, with no finishReason and no usageMetadata.
std::string text_frame(const std::string& text) {
    return "data: " +
           Json({{"candidates",
                  {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}}}}})
               .dump() +
           "\n\n";
}
// The closing Gemini frame: empty parts, the finish reason, and usage whose total is prompt plus
// completion.
std::string final_frame(const std::string& reason, int prompt = 0, int completion = 0) {
    Json value = {
        {"candidates",
         {{{"content", {{"parts", Json::array()}, {"role", "model"}}}, {"finishReason", reason}}}},
        {"usageMetadata",
         {{"candidatesTokenCount", completion},
          {"promptTokenCount", prompt},
          {"totalTokenCount", prompt + completion}}}};
    return "data: " + value.dump() + "\n\n";
}

TEST_F(GatewayTest, GeminiChecksInOrder) {
    struct Case {
        const char* action;
        std::string body;
        int status;
        std::string message;  // prefix
    };
    // Nesting 5000 levels deep must come back as a 400 invalid-JSON answer.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The cases show the order of checks: a malformed action gives 400 before the method is looked
    // at, and the method must match exactly, case included. Only after both pass is the body
    // parsed, so invalid JSON is reported last. No case may reach the service.
    const Case cases[] = {
        {"gemini-pro", "{}", 400, "invalid Gemini model action"},
        {"gemini-pro:GenerateContent", "{}", 404, "unsupported Gemini method"},
        {"gemini-pro:generateContentX", "{}", 404, "unsupported Gemini method"},
        {"gemini-pro:generateContent:x", "{}", 404, "unsupported Gemini method"},
        {"gemini-pro:countTokens", "not json", 400, "invalid JSON: "},
        {"gemini-pro:generateContent", "{", 400, "invalid JSON: "},
        {"gemini-pro:countTokens", deep, 400, "invalid JSON: "},
    };
    for (const Case& c : cases) {
        auto answer = call("POST", std::string("/v1beta/models/") + c.action, c.body);
        EXPECT_EQ(answer.status, c.status) << c.action;
        EXPECT_EQ(answer.json()["error"]["message"].get<std::string>().rfind(c.message, 0), 0u)
            << answer.body;
    }
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GatewayTest, CountTokensNeedsNoKeyAndNoService) {
    // With the API key removed, countTokens still answers locally with 11 for this 41-character
    // body. The two routes that forward give 401 and send nothing upstream.
    secrets::clear_secret(env, secrets::kApiKey);
    auto answer = call("POST", "/v1beta/models/m:countTokens",
                       "{ \"contents\" : [ {\n \"parts\": [ { \"text\": \"abc\" } ] } ] }");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"totalTokens":11})");
    EXPECT_EQ(call("POST", "/v1beta/models/m:generateContent", "{}").status, 401);
    EXPECT_EQ(call("POST", "/v1beta/models/m:streamGenerateContent", "{}").status, 401);
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GatewayTest, GenerateContentConvertsBothWays) {
    // The model "org:model" comes from splitting at the last colon. The query key and the
    // x-goog-api-key header play no part here. The forwarded body adds "stream":false, and the
    // stored API key goes upstream as the bearer.
    auto answer = call(
        "POST", "/v1beta/models/org:model:generateContent?key=ignored",
        R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"generationConfig":{"temperature":0.5}})",
        {{"x-goog-api-key", "ignored when the bearer matches"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(
        answer.body,
        R"({"candidates":[{"content":{"parts":[{"text":"Hello"}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"candidatesTokenCount":1,"promptTokenCount":5,"totalTokenCount":6}})");
    auto sent = service.requests_to("POST", kChat);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        sent[0].body,
        R"({"messages":[{"content":"hi","role":"user"}],"model":"org:model","stream":false,"temperature":0.5})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-test-key");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(GatewayTest, GenerateContentUpstreamFailures) {
    // An answer that is not JSON becomes 502.
    service.on("POST", kChat, Reply::text(200, "<html>"));
    auto bad = call("POST", "/v1beta/models/m:generateContent", "{}");
    EXPECT_EQ(bad.status, 502);
    EXPECT_EQ(bad.json()["error"]["message"].get<std::string>().rfind("invalid upstream JSON: ", 0),
              0u);

    // An upstream error status is passed on, even on the streaming route. Its message is replaced,
    // so the service's own text never reaches the caller.
    service.on("POST", kChat,
               Reply::json(429, Json{{"error", {{"message", "secret service text"}}}}));
    auto limited = call("POST", "/v1beta/models/m:streamGenerateContent", "{}");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body, R"({"error":{"message":"upstream returned HTTP 429"}})");

    // A connection reset before any answer also becomes 502.
    service.on("POST", kChat, Reply::json(200, Json::object()).reset_after(0));
    auto cut = call("POST", "/v1beta/models/m:generateContent", "{}");
    EXPECT_EQ(cut.status, 502);
}

// One stream case: the service's pieces in, the caller's exact body out.
struct StreamCase {
    const char* what;
    std::optional<Reply> reply;  // none: the fake service's own stream
    std::vector<std::string> frames;
};

// The tool call's arguments are split across two deltas, '{"a"' and ':1}', which must be joined
// and parsed into {"a":1}.
TEST_F(GatewayTest, StreamTranslationCases) {
    const std::string tool1 = event(
        {{"choices",
          {{{"delta",
             {{"tool_calls",
               {{{"index", 0}, {"function", {{"name", "f"}, {"arguments", "{\"a\""}}}}}}}}}}}});
    const std::string tool2 = event(
        {{"choices",
          {{{"delta", {{"tool_calls", {{{"index", 0}, {"function", {{"arguments", ":1}"}}}}}}}},
            {"finish_reason", "tool_calls"}}}}});
    // The call frame itself carries STOP, and the usual final frame still follows it.
    const std::string call_frame =
        R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"args":{"a":1},"name":"f"}}],"role":"model"},"finishReason":"STOP"}]})"
        "\n\n";
    const std::string a = event(text_delta("a"));
    const std::string b = event(text_delta("b"));
    // In the split-separators case, event b ends with "\r\n\r\n", so separators may be CRLF and
    // may be cut across pieces. An unterminated last event is still translated, and its usage
    // reaches the final frame.
    std::vector<StreamCase> cases = {
        {"the service's default stream",
         std::nullopt,
         {text_frame("Hel"), text_frame("lo"), final_frame("STOP")}},
        {"separators split across pieces",
         Reply::stream({a.substr(0, a.size() - 1), "\n" + b.substr(0, b.size() - 2) + "\r",
                        "\n\r\n", "data: [DONE]\n", "\n"}),
         {text_frame("a"), text_frame("b"), final_frame("STOP")}},
        {"[DONE] only",
         Reply::stream({"data: [DONE]\n\n"}),
         {R"(data: {"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP"}]})"
          "\n\n",
          final_frame("STOP")}},
        {"tool call in pieces",
         Reply::stream({tool1, tool2}, 20ms),
         {call_frame, final_frame("STOP")}},
        {"last event without its blank line",
         Reply::stream(
             {a, R"(data: {"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})"}),
         {text_frame("a"), final_frame("STOP", 3, 4)}},
        {"reset after two events",
         Reply::stream({a, b}, 100ms).reset_at_end(),
         {text_frame("a"), text_frame("b")}},
        {"a whole JSON answer instead of events",
         Reply::json(200,
                     Json{{"choices",
                           {{{"message", {{"content", "whole"}}}, {"finish_reason", "length"}}}}}),
         {R"(data: {"candidates":[{"content":{"parts":[{"text":"whole"}],"role":"model"},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0}})"
          "\n\n"}},
    };
    // The default-stream case must come first, because a reply set by an earlier case stays in
    // force.
    for (StreamCase& c : cases) {
        if (c.reply) service.on("POST", kChat, *c.reply);
        auto answer = call("POST", "/v1beta/models/m:streamGenerateContent?alt=sse", "{}");
        EXPECT_EQ(answer.status, 200) << c.what;
        EXPECT_EQ(answer.header("content-type"), "text/event-stream") << c.what;
        // complete means the chunked body reached its final chunk, even in the reset case.
        EXPECT_TRUE(answer.complete) << "the body ends with its terminating chunk: " << c.what;
        std::string expected;
        for (const auto& f : c.frames) expected += f;
        // After a reset, the frames already sent must be followed by exactly one error frame: a
        // single data line and its blank line, two newlines in all.
        if (std::string(c.what).starts_with("reset")) {
            ASSERT_EQ(answer.body.rfind(expected, 0), 0u) << answer.body;
            std::string rest = answer.body.substr(expected.size());
            EXPECT_EQ(rest.rfind(R"(data: {"error":{"message":"stream failed: )", 0), 0u) << rest;
            EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 2)
                << "one error frame only: " << rest;
        } else {
            EXPECT_EQ(answer.body, expected) << c.what;
        }
    }
    // The first request recorded comes from the default-stream case and must have asked for a
    // stream.
    auto sent = service.requests_to("POST", kChat);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].json()["stream"], true);
}

// The first piece must be exactly the first translated frame and must arrive within 4000 ms, under
// the 6000 ms given to the stream, so frames are forwarded as events complete rather than at the
// end.
TEST_F(GatewayTest, FramesArriveAsEventsComplete) {
    service.on("POST", kChat,
               Reply::stream({event(text_delta("first")), event(text_delta("second"))}, 6000ms));
    auto started = std::chrono::steady_clock::now();
    auto answer = call("POST", "/v1beta/models/m:streamGenerateContent", "{}");
    ASSERT_TRUE(answer.complete);
    ASSERT_GE(answer.pieces.size(), 2u);
    EXPECT_EQ(answer.pieces.front().bytes, text_frame("first"));
    EXPECT_LT(answer.pieces.front().at - started, 4000ms);
}

// A caller that does not read holds up the reading from the service: the
// gateway keeps at most the channel's frames and a few pieces in memory, not
// the whole answer. The service runs as its own process so that only the
// gateway's memory is measured here.
TEST(GatewayBackPressure, SlowConsumerDoesNotGrowMemory) {
    TempDir dir;
    const std::string piece(64 * 1024, 'x');
    Json chunks = Json::array();
    // 600 events of 64 KiB each, about 39 MB in all.
    for (int i = 0; i < 600; ++i) chunks.push_back(event(text_delta(piece)));  // about 39 MB
    Json script = {{"routes", {{{"method", "POST"}, {"path", kChat}, {"chunks", chunks}}}}};
    write_file(dir / "script.json", script.dump());
    // Releases the in-memory script before the heap baseline is taken.
    chunks = Json();
    script = Json();
    FakeServiceProcess upstream({"--no-defaults", "--script", (dir / "script.json").string()});

    TempDir home;
    Environment env = home_env(home.path());
    env.service_base_url = upstream.base_url();
    env.gateway_port = free_port();
    ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk"));
    std::string token = *secrets::ensure_gateway_token(env);
    auto& cell = *new proxy::GatewayCell();
    ASSERT_TRUE(cell.start(env));

    // uordblks counts the heap bytes in use, taken before and during the stall.
    std::size_t before = mallinfo2().uordblks;
    std::size_t peak = before;
    // While the caller reads nothing for three seconds, the service could
    // send everything; the gateway's heap must stay small meanwhile.
    auto stall = [&] {
        // 150 samples 20 ms apart make a three-second stall before any of the body is read.
        for (int i = 0; i < 150; ++i) {
            peak = std::max(peak, mallinfo2().uordblks);
            std::this_thread::sleep_for(20ms);
        }
    };
    auto answer =
        http_exchange(env.gateway_port,
                      http_request("POST", "/v1beta/models/m:streamGenerateContent",
                                   env.gateway_port, {{"Authorization", "Bearer " + token}}, "{}"),
                      stall);
    ASSERT_TRUE(answer.complete);
    // Every event must arrive translated, plus the final frame.
    EXPECT_EQ(answer.body.size(), 600 * text_frame(piece).size() + final_frame("STOP").size());
    std::size_t grown = peak > before ? peak - before : 0;
    // The heap may grow by less than 12 MiB, which is far below the answer's size.
    EXPECT_LT(grown, std::size_t{12} << 20) << "grew by " << grown;
}

}  // namespace
}  // namespace kelvara::test
