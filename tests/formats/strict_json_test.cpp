// The strict JSON reader under each policy: what each one accepts, and the
// exact error texts its readers pass on.
#include "formats/strict_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proxy/json_policy.hpp"

namespace kelvara::test {
namespace {

using namespace formats;

// The policies the system reads with: records from the service, untyped
// service answers, the gateway's bodies, and a user's configuration file.
const JsonPolicy kRecords{};
// Records whose errors carry no excerpt: the "; last read: '...'" quote is left out of parser
// messages.
const JsonPolicy kSecretRecords{.excerpt = Excerpt::None};
// Untyped answers take the last of duplicate keys. With every other field at its default, they end
// at a NUL byte, as the cases below show.
const JsonPolicy kServiceAnswers{.duplicates = DuplicateKeys::LastWins};
// A configuration file's policy: 1000 levels, the last duplicate kept, a NUL byte refused, no
// excerpt, and messages in the library's own wording with its exception prefix.
const JsonPolicy kFiles{.max_depth = 1000,
                        .duplicates = DuplicateKeys::LastWins,
                        .nul_byte = NulByte::Refuse,
                        .excerpt = Excerpt::None,
                        .wording = Wording::Library};

// One read under one policy. When value is set, the read must succeed and equal it; when value is
// empty, the read must fail with exactly error.
struct Case {
    const char* name;
    const JsonPolicy* policy;
    std::string text;
    std::optional<Json> value;  // what is read; none when refused
    std::string error;          // the exact error when refused
};

// Text of levels nested empty arrays, such as "[[[]]]" for 3.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The value that nested(levels) reads as. The starting empty array is already one level, so the
// loop wraps it levels-1 times, giving [[[]]] for 3.
Json nested_value(std::size_t levels) {
    Json value = Json::array();
    for (std::size_t i = 1; i < levels; ++i) value = Json::array({value});
    return value;
}

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Result<Json> read = read_json_value(c.text, *c.policy);
        if (c.value) {
            ASSERT_TRUE(read) << c.name << ": " << read.error();
            EXPECT_EQ(*read, *c.value) << c.name;
        } else {
            // read->dump() is built only when the assertion fails, that is when read holds a
            // value.
            ASSERT_FALSE(read) << c.name << " gave " << read->dump();
            EXPECT_EQ(read.error(), c.error) << c.name;
        }
    }
}

// The repeated key a holds an object first and an array last. The policies that accept it keep
// only [2]; records refuse it wherever it appears, even inside a list, and name the key.
TEST(StrictJson, DuplicateKeysAreRefusedOrTheLastOneCounts) {
    const std::string twice = R"({"a":{"b":1},"c":true,"a":[2]})";
    check({
        {"records refuse", &kRecords, twice, std::nullopt, "duplicate key `a`"},
        {"records refuse inside a list", &kRecords, R"([{"k":1,"k":1}])", std::nullopt,
         "duplicate key `k`"},
        {"service answers", &kServiceAnswers, twice, Json{{"a", {2}}, {"c", true}}, ""},
        {"gateway", &proxy::kGatewayJson, twice, Json{{"a", {2}}, {"c", true}}, ""},
        {"files", &kFiles, twice, Json{{"a", {2}}, {"c", true}}, ""},
        {"no duplicate", &kRecords, R"({"a":1,"b":{"a":2}})", Json{{"a", 1}, {"b", {{"a", 2}}}},
         ""},
    });
}

// A byte-order mark is refused in each wording, or skipped once by the gateway at the very start
// only. A NUL byte is refused with its zero-based byte offset, 2 after "{}". For service answers
// it ends the text instead, so only {} is read.
TEST(StrictJson, ByteOrderMarkAndNulByte) {
    const JsonPolicy kPlainNulRefusal{.nul_byte = NulByte::Refuse};
    const std::string bom = "\xEF\xBB\xBF{}";
    // The length 13 keeps the NUL and everything after it in the string.
    const std::string nul("{}\0{\"lost\":1}", 13);
    check({
        {"records refuse a mark", &kRecords, bom, std::nullopt,
         "byte order mark at line 1, column 1 is not allowed"},
        {"files refuse a mark", &kFiles, bom, std::nullopt,
         "unexpected byte-order mark at line 1, column 1"},
        {"the gateway skips one mark", &proxy::kGatewayJson, bom, Json::object(), ""},
        {"the gateway reads a mark only at the start", &proxy::kGatewayJson, "[\"\xEF\xBB\xBF\"]",
         Json::array({"\xEF\xBB\xBF"}), ""},
        {"files refuse a NUL byte", &kFiles, nul, std::nullopt, "unexpected NUL byte at offset 2"},
        {"plain wording of the same refusal", &kPlainNulRefusal, nul, std::nullopt,
         "NUL byte at offset 2 is not allowed"},
        {"service answers end at a NUL byte", &kServiceAnswers, nul, Json::object(), ""},
    });
    // The library skips one mark, not two.
    EXPECT_FALSE(read_json_value("\xEF\xBB\xBF" + bom, proxy::kGatewayJson));
}

// Depth counts the open arrays and objects on the current path: records and the gateway stop at
// 128, files at 1000. A scalar inside the deepest level adds nothing. The object case reaches four
// levels, and siblings are measured one path at a time.
TEST(StrictJson, NestingIsCappedAtThePolicysDepth) {
    // A policy with only max_depth set, so the depth cases below can stay small.
    const JsonPolicy three{.max_depth = 3};
    // The unclosed pile of 100000 brackets is refused for its depth, not for its missing ends. The
    // gateway's last case holds an escaped quote, so its scan must skip escapes inside strings.
    check({
        {"records at the cap", &kRecords, nested(128), nested_value(128), ""},
        {"records past the cap", &kRecords, nested(129), std::nullopt,
         "nesting deeper than 128 levels"},
        {"gateway past the cap", &proxy::kGatewayJson, nested(129), std::nullopt,
         "nesting deeper than 128 levels"},
        {"files at the cap", &kFiles, nested(1000), nested_value(1000), ""},
        {"files past the cap", &kFiles, nested(1001), std::nullopt,
         "nesting deeper than 1000 levels"},
        {"a value inside the deepest level", &three, "[[[1]]]", Json::parse("[[[1]]]"), ""},
        {"objects count as arrays do", &three, R"({"a":[{"b":{}}]})", std::nullopt,
         "nesting deeper than 3 levels"},
        {"siblings do not add up", &three, "[[[]],[[]],{\"a\":[]}]",
         Json::parse("[[[]],[[]],{\"a\":[]}]"), ""},
        {"an unclosed pile", &three, std::string(100000, '['), std::nullopt,
         "nesting deeper than 3 levels"},
        // Counted over the whole text first, the gateway refuses for the depth
        // what is refused for an earlier fault when read in order.
        {"records: the first fault", &kRecords, "x" + std::string(129, '['), std::nullopt,
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
         "last read: 'x'"},
        {"gateway: the depth", &proxy::kGatewayJson, "x" + std::string(129, '['), std::nullopt,
         "nesting deeper than 128 levels"},
        {"gateway: the depth after a NUL byte", &proxy::kGatewayJson,
         std::string("{}\0", 3) + std::string(129, '['), std::nullopt,
         "nesting deeper than 128 levels"},
        {"gateway: brackets in strings do not count", &proxy::kGatewayJson,
         "[\"" + std::string(200, '{') + "\\\"\"]", Json::array({std::string(200, '{') + "\""}),
         ""},
    });
}

// Plain wording drops the library's "[json.exception...]" prefix. Dropping the excerpt removes the
// "; last read: '...'" quote, which here would repeat "sk-secret". Column 20 is one past the
// 19-character text.
TEST(StrictJson, ParserMessagesInEachWording) {
    // An unterminated string carrying a secret: the quote of what was read
    // last holds it.
    const std::string secret = R"({"token":"sk-secret)";
    check({
        {"plain, whole quote", &kRecords, secret, std::nullopt,
         "parse error at line 1, column 20: syntax error while parsing value - invalid string: "
         "missing closing quote; last read: '\"sk-secret'"},
        {"plain, no quote", &kSecretRecords, secret, std::nullopt,
         "parse error at line 1, column 20: syntax error while parsing value - invalid string: "
         "missing closing quote"},
        {"library, no quote", &kFiles, secret, std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 20: syntax error while "
         "parsing value - invalid string: missing closing quote"},
        {"gateway", &proxy::kGatewayJson, "{nope", std::nullopt,
         "parse error at line 1, column 3: syntax error while parsing object key - invalid "
         "literal; last read: '{no'; expected string literal"},
        // Without the quote, what the reader expected stays; a quote that
        // looks like that ending does not stay with it.
        {"no quote, the expectation kept", &kSecretRecords, "{nope", std::nullopt,
         "parse error at line 1, column 3: syntax error while parsing object key - invalid "
         "literal; expected string literal"},
        {"no quote, a look-alike ending dropped", &kSecretRecords, "[\"sk-'; expected end of input",
         std::nullopt,
         "parse error at line 1, column 30: syntax error while parsing value - invalid string: "
         "missing closing quote"},
        {"a second value", &kRecords, "{} {}", std::nullopt,
         "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
         "expected end of input"},
        {"empty text", &kRecords, " \n", std::nullopt,
         "parse error at line 2, column 1: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {"white space around the value", &kRecords, " \n{\"a\":[1,2.5,null]}\t\r\n ",
         Json{{"a", {1, 2.5, nullptr}}}, ""},
    });
}

// Moved from the gateway's own reader.
TEST(JsonReader, RefusesDeepNestingWithAReaderError) {
    // Reads with the gateway policy under the name the gateway's reader used.
    auto parse_json = [](std::string_view text) {
        return read_json_value(text, proxy::kGatewayJson);
    };
    std::string deep(100000, '[');
    auto parsed = parse_json(deep);
    ASSERT_FALSE(parsed);
    // Only the word "nesting" is required of the refusal; 100000 brackets is far past the
    // 128-level cap.
    EXPECT_NE(parsed.error().find("nesting"), std::string::npos);
    // 100 levels lies under the gateway's 128-level cap.
    EXPECT_TRUE(parse_json(std::string(100, '[') + std::string(100, ']')));
    auto bad = parse_json("{nope");
    ASSERT_FALSE(bad);
    // rfind from position 0 can only match at the start, so a result of 0 means the message begins
    // with "parse error", with no library prefix.
    EXPECT_EQ(bad.error().rfind("parse error", 0), 0u) << bad.error();
    // Brackets inside strings do not count.
    EXPECT_TRUE(parse_json("\"" + std::string(1000, '[') + "\""));
}

// Moved from the records' tests.
TEST(Records, NumbersReadBackToTheSameValue) {
    // Each double is dumped and read back under the default policy. The values include the largest
    // finite double and the smallest subnormal, 5e-324.
    for (double v : {0.1, 1e-7, 123456789.123, 1.7976931348623157e308, 5e-324}) {
        std::string text = Json(v).dump();
        auto back = read_json_value(text, JsonPolicy{});
        ASSERT_TRUE(back) << text;
        // Exact equality: the dumped text must carry enough digits to name the same double.
        EXPECT_EQ(back->get<double>(), v) << text;
    }
}

}  // namespace
}  // namespace kelvara::test
