// The chunk reader gives what reading the parsed document would give.
#include "proxy/chunk_reader.hpp"

#include <gtest/gtest.h>

#include "proxy/stream_translation.hpp"

namespace kelvara::proxy {
namespace {

const Json* member(const Json& v, const char* key) {
    if (!v.is_object() || !v.contains(key)) return nullptr;
    return &v.at(key);
}

// The same fields read from the whole parsed value.
ChunkFields from_document(const Json& doc) {
    ChunkFields f;
    if (const Json* usage = member(doc, "usage"); usage && usage->is_object()) f.usage = *usage;
    const Json* choices = member(doc, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return f;
    const Json& choice = choices->front();
    if (const Json* delta = member(choice, "delta")) {
        if (const Json* c = member(*delta, "content"); c && c->is_string())
            f.content = c->get<std::string>();
        if (const Json* t = member(*delta, "tool_calls"); t && t->is_array()) f.tool_calls = *t;
    }
    if (const Json* r = member(choice, "finish_reason"); r && r->is_string())
        f.finish_reason = r->get<std::string>();
    return f;
}

TEST(ChunkReader, AgreesWithTheParsedDocument) {
    const char* payloads[] = {
        R"({"choices":[{"delta":{"content":"hi"},"finish_reason":null}]})",
        R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"a\"b\\u00e9"}}],"usage":null})",
        R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4,"details":{"x":[1,{"y":2}]}}})",
        R"({"usage":{"a":1},"usage":"later"})",
        R"({"usage":"first","usage":{"b":2}})",
        R"({"choices":[{"delta":{"content":"one"}}],"choices":[{"delta":{}}]})",
        R"({"choices":[{"delta":{"content":"one"},"delta":{"content":5}}]})",
        R"({"choices":[{"delta":{"content":"x","content":"y"},"finish_reason":"stop","finish_reason":null}]})",
        R"({"choices":["text",{"delta":{"content":"second"}}]})",
        R"({"choices":[{"delta":{"content":"first"}},{"delta":{"content":"second"}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"f","arguments":"{"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":{"index":1}}}]})",
        R"({"choices":{"delta":{"content":"no"}}})",
        R"({"nested":{"choices":[{"delta":{"content":"no"}}],"usage":{}},"choices":[{"delta":[{"content":"no"}]}]})",
        R"([{"choices":[{"delta":{"content":"no"}}]}])",
        R"("text")",
        R"(12)",
    };
    for (const char* payload : payloads) {
        ChunkFields read;
        ASSERT_TRUE(read_chunk(payload, read)) << payload;
        ChunkFields expected = from_document(Json::parse(payload));
        EXPECT_EQ(read.usage, expected.usage) << payload;
        EXPECT_EQ(read.content, expected.content) << payload;
        EXPECT_EQ(read.tool_calls, expected.tool_calls) << payload;
        EXPECT_EQ(read.finish_reason, expected.finish_reason) << payload;
    }
}

TEST(ChunkReader, RefusesWhatIsNotOneJsonValue) {
    ChunkFields out;
    const std::vector<std::string> refused = {"{", "{\"a\":1} x", "", "{\"content\":\"\xFF\"}",
                                              std::string(300, '[') + std::string(300, ']')};
    for (const std::string& bad : refused) {
        EXPECT_FALSE(read_chunk(bad, out)) << bad.substr(0, 20);
        EXPECT_FALSE(out.content || out.usage || out.tool_calls || out.finish_reason);
    }
}

TEST(ChunkReader, TextFramesEqualTheWrittenObject) {
    for (const std::string text :
         {"plain", "quote \" backslash \\ slash /", "ctl \x01\x1f\n\t", "é日😀"}) {
        std::string event =
            "data: " + Json({{"choices", {{{"delta", {{"content", text}}}}}}}).dump() + "\n\n";
        StreamState state;
        auto frames = process_openai_event(event, state);
        ASSERT_TRUE(frames);
        ASSERT_EQ(frames->size(), 1u);
        Json expected = {
            {"candidates", {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}}}}};
        EXPECT_EQ(frames->front(), frame(expected));
    }
}

}  // namespace
}  // namespace kelvara::proxy
