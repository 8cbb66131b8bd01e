// Gemini conversions: a request in, the exact chat-completions body out; a
// service answer in, the exact Gemini answer out.
#include "proxy/gemini_convert.hpp"

#include <gtest/gtest.h>

namespace kelvara::proxy {
namespace {

// The expected strings list keys in sorted order with no spaces, which is the form dump_compact
// produces.
std::string to_openai(const std::string& body, const std::string& model = "gemini-x") {
    return dump_compact(gemini_to_openai(Json::parse(body), model));
}

// The table shows that only role "model" becomes assistant, while any other role, or none, becomes
// user. System parts are joined with nothing between them, and parts without text are skipped. A
// model turn whose parts give no text gets content null. Arguments are dumped compactly with
// sorted keys: missing args become "{}", null args become "null", and a call with an empty name is
// dropped. Of generationConfig, maxOutputTokens, stopSequences, temperature and topP are copied
// under new names whatever their type. topK and candidateCount are dropped, and a non-object
// config is ignored.
TEST(GeminiToOpenai, TableOfRequests) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    };
    // Call ids are "call_<name>_<n>", where n counts earlier calls of that name. Responses take
    // pending ids first in first out and fall back to n = 0 once none are pending. So calls f, f,
    // g get call_f_0, call_f_1 and call_g_0, and three f responses get call_f_0, call_f_1,
    // call_f_0. Calls inside a user turn emit nothing but still queue ids. A missing response
    // becomes "{}".
    const Case cases[] =
        {
            {"empty body", R"({})", R"({"messages":[],"model":"gemini-x"})"},
            {"not an object", R"([1,2])", R"({"messages":[],"model":"gemini-x"})"},
            {"system parts joined without blank; textless parts ignored",
             R"({"systemInstruction":{"parts":[{"text":"a"},{"inlineData":{}},{"text":"b"}]}})",
             R"({"messages":[{"content":"ab","role":"system"}],"model":"gemini-x"})"},
            {"system without text adds nothing",
             R"({"systemInstruction":{"parts":[{"inlineData":{}}]}})",
             R"({"messages":[],"model":"gemini-x"})"},
            {"roles: model is assistant, anything else user",
             R"({"contents":[{"role":"model","parts":[{"text":"hi"}]},{"role":"system","parts":[{"text":"u"}]},{"parts":[{"text":"v"}]}]})",
             R"({"messages":[{"content":"hi","role":"assistant"},{"content":"u","role":"user"},{"content":"v","role":"user"}],"model":"gemini-x"})"},
            {"model turn with only a call: content null, id 0",
             R"({"contents":[{"role":"model","parts":[{"text":""},{"functionCall":{"name":"f","args":{"b":1,"a":2}}}]}]})",
             R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"call_f_0","type":"function"}]}],"model":"gemini-x"})"},
            {"text and call; missing args is an empty object, null args is null",
             R"({"contents":[{"role":"model","parts":[{"text":"t"},{"functionCall":{"name":"f"}},{"functionCall":{"name":"g","args":null}},{"functionCall":{"name":""}}]}]})",
             R"({"messages":[{"content":"t","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_f_0","type":"function"},{"function":{"arguments":"null","name":"g"},"id":"call_g_0","type":"function"}]}],"model":"gemini-x"})"},
            {"call ids first in first out, then the fall-back",
             R"({"contents":[{"role":"model","parts":[{"functionCall":{"name":"f"}},{"functionCall":{"name":"f"}},{"functionCall":{"name":"g"}}]},
                        {"role":"user","parts":[{"functionResponse":{"name":"f","response":{"ok":true}}},{"functionResponse":{"name":"f"}},{"functionResponse":{"name":"f","response":null}},{"text":"next"}]}]})",
             R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_f_0","type":"function"},{"function":{"arguments":"{}","name":"f"},"id":"call_f_1","type":"function"},{"function":{"arguments":"{}","name":"g"},"id":"call_g_0","type":"function"}]},{"content":"{\"ok\":true}","role":"tool","tool_call_id":"call_f_0"},{"content":"{}","role":"tool","tool_call_id":"call_f_1"},{"content":"null","role":"tool","tool_call_id":"call_f_0"},{"content":"next","role":"user"}],"model":"gemini-x"})"},
            {"calls in a user turn are dropped but stay pending",
             R"({"contents":[{"role":"user","parts":[{"functionCall":{"name":"f"}},{"functionCall":{"name":"f"}}]},{"role":"user","parts":[{"functionResponse":{"name":"f"}},{"functionResponse":{"name":"f"}}]}]})",
             R"({"messages":[{"content":"{}","role":"tool","tool_call_id":"call_f_0"},{"content":"{}","role":"tool","tool_call_id":"call_f_1"}],"model":"gemini-x"})"},
            {"generation config: four copies, any type",
             R"({"generationConfig":{"maxOutputTokens":"9","stopSequences":["x"],"temperature":null,"topP":0.5,"topK":3,"candidateCount":2}})",
             R"({"max_tokens":"9","messages":[],"model":"gemini-x","stop":["x"],"temperature":null,"top_p":0.5})"},
            {"generation config with only other settings",
             R"({"generationConfig":{"topK":3,"candidateCount":1}})",
             R"({"messages":[],"model":"gemini-x"})"},
            {"generation config not an object", R"({"generationConfig":[{"topP":1}]})",
             R"({"messages":[],"model":"gemini-x"})"},
            {"tools: declarations converted, schema types lower-cased at every depth", R"({"tools":[{"googleSearch":{}},{"functionDeclarations":[{"name":"f","description":"d","parameters":{"type":"OBJECT","properties":{"a":{"type":"ARRAY","items":{"type":"STRİNG"}},"b":{"type":["NULL","STRING"]}}}},{"name":"g"}]}]})", R"({"messages":[],"model":"gemini-x","tools":[{"function":{"description":"d","name":"f","parameters":{"properties":{"a":{"items":{"type":"stri̇ng"},"type":"array"},"b":{"type":["NULL","STRING"]}},"type":"object"}},"type":"function"},{"function":{"description":null,"name":"g","parameters":{}},"type":"function"}]})"},
            {"tools without declarations add no key",
             R"({"tools":[{"functionDeclarations":[]},{"codeExecution":{}}]})",
             R"({"messages":[],"model":"gemini-x"})"},
        };
    // Only functionDeclarations entries become tools. String "type" values are lower-cased at any
    // depth, while an array of types is left unchanged. A missing description becomes null and
    // missing parameters become {}. With no declarations at all, the request has no "tools" key.
    for (const Case& c : cases) EXPECT_EQ(to_openai(c.in), c.out) << c.what;
}

// The schema is copied as it stands, apart from key order. "parameters" is preferred whenever
// present, and a non-object parametersJsonSchema is treated as missing.
TEST(GeminiToOpenai, PlainJsonSchemaDeclarations) {
    // A declaration as current Gemini clients send it: plain JSON Schema in
    // parametersJsonSchema, no parameters.
    const char* cli_schema =
        R"({"type":"object","properties":{"file_path":{"type":"string","description":"Path"},)"
        R"("mode":{"type":"string","enum":["read","write"]},)"
        R"("range":{"type":"object","properties":{"start":{"type":"integer"},"end":{"type":"integer"}},"required":["start"]}},)"
        R"("required":["file_path"]})";
    struct Case {
        const char* what;
        std::string declaration;
        std::string parameters;
    };
    const Case cases[] = {
        {"schema used when parameters is absent",
         std::string(R"({"name":"read_file","description":"d","parametersJsonSchema":)") +
             cli_schema + "}",
         R"({"properties":{"file_path":{"description":"Path","type":"string"},"mode":{"enum":["read","write"],"type":"string"},"range":{"properties":{"end":{"type":"integer"},"start":{"type":"integer"}},"required":["start"],"type":"object"}},"required":["file_path"],"type":"object"})"},
        {"parameters wins over the schema",
         R"({"name":"read_file","description":"d","parameters":{"type":"OBJECT"},"parametersJsonSchema":{"type":"object","properties":{"x":{}}}})",
         R"({"type":"object"})"},
        {"a schema that is not an object counts as absent",
         R"({"name":"read_file","description":"d","parametersJsonSchema":"object"})", "{}"},
        {"neither gives an empty object", R"({"name":"read_file","description":"d"})", "{}"},
    };
    for (const Case& c : cases) {
        // Every declaration wraps one function, which must be named read_file with description "d"
        // to match the fixed expected text.
        std::string body = R"({"tools":[{"functionDeclarations":[)" + c.declaration + "]}]}";
        std::string expected =
            R"({"messages":[],"model":"gemini-x","tools":[{"function":{"description":"d","name":"read_file","parameters":)" +
            c.parameters + R"(},"type":"function"}]})";
        EXPECT_EQ(to_openai(body), expected) << c.what;
    }
}

// The model string passes through unchanged, including a "models/" prefix, colons or an empty
// value.
TEST(GeminiToOpenai, ModelPartIsUsedUnchanged) {
    EXPECT_EQ(to_openai("{}", "models/a:b"), R"({"messages":[],"model":"models/a:b"})");
    EXPECT_EQ(to_openai("{}", ""), R"({"messages":[],"model":""})");
}

// Only the first choice is read. No choices gives empty parts and STOP, and "length" maps to
// MAX_TOKENS. An empty text adds no text part. Arguments that do not parse become {}, a parsed
// array is kept as is, and a missing name becomes "". Missing usage gives zeros, while usage 3 and
// 4 gives a total of 7.
TEST(OpenaiToGemini, TableOfAnswers) {
    struct Case {
        const char* what;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"no choices", R"({})",
         R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0}})"},
        {"text, length, usage",
         R"({"choices":[{"message":{"content":"hi"},"finish_reason":"length"},{"message":{"content":"no"}}],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
         R"({"candidates":[{"content":{"parts":[{"text":"hi"}],"role":"model"},"finishReason":"MAX_TOKENS"}],"usageMetadata":{"candidatesTokenCount":4,"promptTokenCount":3,"totalTokenCount":7}})"},
        {"tool calls: bad args become {}, arrays stay, tool_calls gives STOP",
         R"({"choices":[{"message":{"content":"","tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}},{"function":{"name":"g","arguments":"not json"}},{"function":{"arguments":"[1,2]"}},{}]},"finish_reason":"tool_calls"}]})",
         R"({"candidates":[{"content":{"parts":[{"functionCall":{"args":{"a":1},"name":"f"}},{"functionCall":{"args":{},"name":"g"}},{"functionCall":{"args":[1,2],"name":""}},{"functionCall":{"args":{},"name":""}}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dump_compact(openai_to_gemini(Json::parse(c.in))), c.out) << c.what;
    }
}

// Only integer token counts that fit a signed 64-bit value are taken. Floats such as 12.0 or 1e2,
// strings, and 18446744073709551615 all count as 0. The total is clamped instead of wrapping: max
// plus max stays max, and min plus -1 stays min. A non-object usage gives all zeros.
TEST(UsageMetadata, IntegersOnlyAndSaturatingTotal) {
    struct Case {
        const char* usage;
        const char* out;
    };
    const Case cases[] = {
        {R"({"prompt_tokens":12.0,"completion_tokens":5})",
         R"({"candidatesTokenCount":5,"promptTokenCount":0,"totalTokenCount":5})"},
        {R"({"prompt_tokens":7})",
         R"({"candidatesTokenCount":0,"promptTokenCount":7,"totalTokenCount":7})"},
        {R"({"prompt_tokens":-2,"completion_tokens":"3"})",
         R"({"candidatesTokenCount":0,"promptTokenCount":-2,"totalTokenCount":-2})"},
        {R"({"prompt_tokens":1e2,"completion_tokens":18446744073709551615})",
         R"({"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0})"},
        {R"({"prompt_tokens":9223372036854775807,"completion_tokens":9223372036854775807})",
         R"({"candidatesTokenCount":9223372036854775807,"promptTokenCount":9223372036854775807,"totalTokenCount":9223372036854775807})"},
        {R"({"prompt_tokens":-9223372036854775808,"completion_tokens":-1})",
         R"({"candidatesTokenCount":-1,"promptTokenCount":-9223372036854775808,"totalTokenCount":-9223372036854775808})"},
        {R"("usage")", R"({"candidatesTokenCount":0,"promptTokenCount":0,"totalTokenCount":0})"},
    };
    for (const Case& c : cases) {
        Json usage = Json::parse(c.usage);
        EXPECT_EQ(dump_compact(usage_metadata(&usage)), c.out) << c.usage;
    }
}

// The expected values are the compact dump's length in Unicode scalar values, divided by four and
// rounded up. That gives 2 → 1, 41 → 11, 10 → 3, and 13 for the seven-emoji body → 4.
TEST(CountTokens, CompactSortedScalarValues) {
    EXPECT_EQ(count_tokens(Json::parse("{}")), 1);
    // 41 characters once written compactly: {"contents":[{"parts":[{"text":"abc"}]}]}
    Json body = Json::parse("{ \"contents\" : [ {\n \"parts\": [ { \"text\": \"abc\" } ] } ] }");
    ASSERT_EQ(dump_compact(body).size(), 41u);
    EXPECT_EQ(count_tokens(body), 11);
    // "é" and "日" are one scalar value each: {"t":"é日"} has 10.
    EXPECT_EQ(count_tokens(Json::parse(R"({"t":"é日"})")), 3);
    EXPECT_EQ(count_tokens(Json::parse(R"({"t":"😀😀😀😀😀😀😀"})")), 4);
}

// The split happens at the last colon, so the model part may hold colons or be empty. Text with no
// colon at all gives no value.
TEST(SplitAction, AtTheLastColon) {
    struct Case {
        const char* action;
        bool ok;
        const char* model;
        const char* method;
    };
    const Case cases[] = {
        {"gemini-pro:generateContent", true, "gemini-pro", "generateContent"},
        {"org:model:v2:streamGenerateContent", true, "org:model:v2", "streamGenerateContent"},
        {":countTokens", true, "", "countTokens"},
        {"models/x:generateContent", true, "models/x", "generateContent"},
        {"gemini-pro:generateContent:extra", true, "gemini-pro:generateContent", "extra"},
        {"gemini-pro", false, "", ""},
    };
    for (const Case& c : cases) {
        auto split = split_action(c.action);
        ASSERT_EQ(split.has_value(), c.ok) << c.action;
        if (!split) continue;
        EXPECT_EQ(split->model, c.model);
        EXPECT_EQ(split->method, c.method);
    }
}

}  // namespace
}  // namespace kelvara::proxy
