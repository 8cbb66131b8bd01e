// The Gemini stream translation without I/O: event streams in, frames out.
#include "proxy/stream_translation.hpp"

#include <gtest/gtest.h>

namespace kelvara::proxy {
namespace {

// Feeds the pieces in order the way the stream task does and returns every
// frame, or the error frame where the translation fails.
std::vector<std::string> translate(const std::vector<std::string>& pieces) {
    // Drives the translation the way the stream task does: each piece is appended, then complete
    // events are drained until none is left, and `finish` flushes what remains. Any failure
    // appends one error frame and returns, so a failing stream yields the frames made so far and
    // then that error frame.
    GeminiStreamTranslation translation;
    std::vector<std::string> frames;
    for (const std::string& piece : pieces) {
        if (auto taken = translation.append(piece); !taken) {
            frames.push_back(error_frame(taken.error()));
            return frames;
        }
        // An empty optional means no complete event is buffered yet. A filled one holds either an
        // error or the frames for one event, and an ignored event gives none.
        while (auto next = translation.next_event_frames()) {
            if (!*next) {
                frames.push_back(error_frame(next->error()));
                return frames;
            }
            for (auto& f : **next) frames.push_back(f);
        }
    }
    // `finish` parses a last event that lacks its blank line and adds the final frame. When no
    // text went out before it, an empty-text frame comes first, as `translate({})` shows.
    auto closing = translation.finish();
    if (!closing) {
        frames.push_back(error_frame(closing.error()));
        return frames;
    }
    for (auto& f : *closing) frames.push_back(f);
    return frames;
}

// The expected Gemini frame for one text delta, with no finish reason and no usage.
std::string text(const std::string& t) {
    return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + t +
           R"("}],"role":"model"}}]})"
           "\n\n";
}
// Expected closing frame: totalTokenCount is the sum of the two counts, so 5 and 2 give 7. The
// zero defaults are what comes out when the stream reported no usage.
std::string final_frame(const std::string& reason, int prompt = 0, int completion = 0) {
    return R"(data: {"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":")" +
           reason + R"("}],"usageMetadata":{"candidatesTokenCount":)" + std::to_string(completion) +
           R"(,"promptTokenCount":)" + std::to_string(prompt) + R"(,"totalTokenCount":)" +
           std::to_string(prompt + completion) + "}}\n\n";
}
// The frame sent in place of text when the stream had none. It already carries finishReason STOP.
const std::string kEmptyText =
    R"(data: {"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":"STOP"}]})"
    "\n\n";

// An OpenAI-style chunk without its trailing blank line, so each test picks its own event
// separator.
std::string delta(const std::string& content) {
    return R"(data: {"choices":[{"delta":{"content":")" + content + R"("}}]})";
}

// A blank line ends an event with either "\n\n" or "\r\n\r\n", so the three events in the first
// piece come out as three frames in order. "[DONE]" gives only the final frame.
TEST(StreamTranslation, TextDeltasThenFinalFrame) {
    auto frames = translate(
        {delta("a") + "\n\n" + delta("b") + "\r\n\r\n" + delta("c") + "\n\n", "data: [DONE]\n\n"});
    EXPECT_EQ(frames,
              (std::vector<std::string>{text("a"), text("b"), text("c"), final_frame("STOP")}));
}

// Whether the stream says only "[DONE]" or sends nothing, the caller still gets text and a finish.
TEST(StreamTranslation, DoneOnlyGivesEmptyTextThenFinal) {
    EXPECT_EQ(translate({"data: [DONE]\n\n"}),
              (std::vector<std::string>{kEmptyText, final_frame("STOP")}));
    EXPECT_EQ(translate({}), (std::vector<std::string>{kEmptyText, final_frame("STOP")}));
}

// Arguments are joined per index: "{\"a\":" + "1}" gives {"a":1} and "[1" + ",2]" gives [1,2],
// each emitted as JSON, not as a string. The piece with no index joins index 0, the "f" call.
// Indices 2 and 3 together come out as a single call named h with {} arguments. Finish reason
// "tool_calls" becomes STOP.
TEST(StreamTranslation, ToolCallPiecesAssembledByIndex) {
    const std::string events =
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"g","arguments":"[1"}}]}}]})"
        "\n\n"
        R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":"{\"a\":"}}]}}]})"
        "\n\n"
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"1}"}},{"index":1,"function":{"arguments":",2]"}}]}}]})"
        "\n\n"
        R"(data: {"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"arguments":"{}"}},{"index":3,"function":{"name":"h","arguments":"{bad"}}]}}]})"
        "\n\n"
        R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"
        "\n\n";
    auto call = [](const std::string& args, const std::string& name) {
        return R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"args":)" + args +
               R"(,"name":")" + name +
               R"("}}],"role":"model"},"finishReason":"STOP"}]})"
               "\n\n";
    };
    EXPECT_EQ(translate({events}),
              (std::vector<std::string>{call(R"({"a":1})", "f"), call("[1,2]", "g"),
                                        call("{}", "h"), final_frame("STOP")}));
}

// "length" maps to MAX_TOKENS. The usage event has no choices and supplies 5 and 2, and it ends
// without a blank line, so only `finish` reads it.
TEST(StreamTranslation, UsageFinishReasonAndLastEventWithoutBlankLine) {
    auto frames =
        translate({delta("x") + "\n\n",
                   R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
                   "\n\n",
                   R"(data: {"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2}})"});
    EXPECT_EQ(frames, (std::vector<std::string>{text("x"), final_frame("MAX_TOKENS", 5, 2)}));
}

// Only lines starting exactly "data:" count. Comments, event and id lines, upper-case or indented
// "data", non-JSON and empty payloads give nothing. `substr(5)` drops "data:", leaving a space
// that is trimmed along with the trailing spaces.
TEST(StreamTranslation, IgnoredLinesAndPayloads) {
    auto frames =
        translate({": comment\nevent: message\nid: 3\nDATA: {}\n data: {}\n"
                   "data:not json\ndata:\ndata:   " +
                   delta("q").substr(5) + "  \r\n\r\n"});
    EXPECT_EQ(frames, (std::vector<std::string>{text("q"), final_frame("STOP")}));
}

// A whole JSON answer with no event lines, split across two pieces, becomes one frame. That frame
// carries the text, STOP and zero usage, with no separate final frame.
TEST(StreamTranslation, WholeJsonAnswerWithoutEvents) {
    auto frames = translate({"  {\"choices\":[{\"message\":{\"content\":\"whole\"}}]", "}\n"});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(
        frames[0],
        R"(data: {"candidates":[{"content":{"parts":[{"text":"whole"}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0}})"
        "\n\n");
}

// The 0xFF byte is not valid UTF-8. It becomes the replacement character's bytes and the stream
// goes on.
TEST(StreamTranslation, InvalidUtf8IsReplacedNotFatal) {
    auto frames = translate({R"(data: {"choices":[{"delta":{"content":"a)"
                             "\xFF"
                             R"(b"}}]})"
                             "\n\n"});
    EXPECT_EQ(frames, (std::vector<std::string>{text("a\xEF\xBF\xBD"
                                                     "b"),
                                                final_frame("STOP")}));
}

TEST(StreamTranslation, CapsEndTheStreamWithAnErrorFrame) {
    // An unfinished event of kStreamCap bytes after "data: " passes the buffer cap before any
    // frame, so only the error frame comes out.
    std::string big(kStreamCap, 'x');
    auto frames = translate({"data: ", big});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rfind(R"(data: {"error":{"message":"stream failed: )", 0), 0u)
        << frames[0].substr(0, 80);

    // Each event alone stays under the cap. Two events for index 0 hold 2 × (kStreamCap/2 + 1),
    // which is kStreamCap + 2 argument bytes, and that passes the per-call cap.
    std::string piece(kStreamCap / 2 + 1, 'a');
    std::string event =
        R"(data: {"choices":[{"delta":{"tool_calls":[{"function":{"name":"f","arguments":")" +
        piece + "\"}}]}}]}\n\n";
    auto args = translate({event, event});
    ASSERT_EQ(args.size(), 1u);
    EXPECT_NE(args[0].find("stream failed: tool call arguments exceed"), std::string::npos);
}

// Each call stays under its own cap, but together they do not: a stream that
// opens a new index with every event would otherwise hold any amount.
TEST(StreamTranslation, ToolCallsTogetherAreCapped) {
    auto call_event = [](std::size_t index, const std::string& arguments) {
        return R"(data: {"choices":[{"delta":{"tool_calls":[{"index":)" + std::to_string(index) +
               R"(,"function":{"name":"f","arguments":")" + arguments + "\"}}]}}]}\n\n";
    };
    // One row per cap that ends the stream, with the text its error frame must contain.
    struct Case {
        const char* what;
        std::size_t calls;
        std::size_t bytes_each;
        const char* error;
    };
    // "bytes": five calls of 7u << 20 = 7,340,032 bytes each, 36,700,160 together. "slots": one
    // index more than kToolCallSlotsCap, one byte each.
    const Case cases[] = {
        {"bytes", 5, 7u << 20, "stream failed: tool calls exceed"},
        {"slots", kToolCallSlotsCap + 1, 1, "stream failed: more than"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> events;
        for (std::size_t i = 0; i < c.calls; ++i)
            events.push_back(call_event(i, std::string(c.bytes_each, 'a')));
        // Either cap gives the error frame alone, with no call frames before it.
        auto frames = translate(events);
        ASSERT_EQ(frames.size(), 1u) << c.what;
        EXPECT_NE(frames[0].find(c.error), std::string::npos)
            << c.what << ": " << frames[0].substr(0, 120);
    }
    // Within both caps the calls come out whole.
    std::vector<std::string> events;
    for (std::size_t i = 0; i < kToolCallSlotsCap; ++i) events.push_back(call_event(i, "{}"));
    // One frame per call plus the final frame.
    EXPECT_EQ(translate(events).size(), kToolCallSlotsCap + 1);
}

}  // namespace
}  // namespace kelvara::proxy
