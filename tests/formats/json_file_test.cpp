// The JSON file reader's refusals and the writer's exact layout.
#include "formats/json_file.hpp"

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

using namespace formats;

TEST(JsonFile, ReaderRefusesWithThePathAndReaderName) {
    auto bad = parse_json("{\"a\":", "/h/x.json", "JSON5");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("/h/x.json is not valid JSON5; refusing to overwrite it: "))
        << bad.error();
    EXPECT_FALSE(parse_json("", "/h/x.json"));
    EXPECT_FALSE(parse_json("  \n", "/h/x.json"));
    // Only readers that strip byte-order marks first accept them.
    EXPECT_EQ(parse_json("\xEF\xBB\xBF{}", "/h/x.json").error(),
              "/h/x.json is not valid JSON; refusing to overwrite it: unexpected byte-order mark "
              "at line 1, column 1");
    EXPECT_EQ(*parse_json(strip_bom("\xEF\xBB\xBF{}"), "/h/x.json"), Json::object());

    EXPECT_EQ(parse_json_object(std::string("[1]"), "/h/x.json").error(),
              "/h/x.json must contain a JSON object");
    EXPECT_EQ(*parse_json_object(std::nullopt, "/h/x.json"), Json::object());
}

TEST(JsonFile, DeepNestingIsRefusedNotACrash) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    auto parsed = parse_json(deep, "/h/deep.json");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("nesting deeper than"), std::string::npos);
    std::string fine = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
    EXPECT_TRUE(parse_json(fine, "/h/ok.json"));
}

TEST(JsonFile, WriterSortsIndentsAndEndsWithOneNewline) {
    Json value = Json::parse(R"({"b":{"z":1,"a":[1,"x"]},"a":"caf\u00e9","B":{}})");
    EXPECT_EQ(*render_json(value),
              "{\n  \"B\": {},\n  \"a\": \"caf\xC3\xA9\",\n  \"b\": {\n    \"a\": [\n      1,\n"
              "      \"x\"\n    ],\n    \"z\": 1\n  }\n}\n");
    EXPECT_FALSE(render_json(Json("\xFF")));
}

TEST(JsonFile, ByteOrderMarksAndObjectMembers) {
    EXPECT_EQ(strip_bom("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(strip_bom("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");

    Json root = Json::parse(R"({"env":{"A":"1"},"bad":null})");
    auto env = object_member(root, "env", "env must be an object");
    ASSERT_TRUE(env);
    EXPECT_EQ((**env)["A"], "1");
    ASSERT_TRUE(object_member(root, "fresh", "x"));
    EXPECT_EQ(root["fresh"], Json::object());
    EXPECT_EQ(object_member(root, "bad", "bad must be an object").error(), "bad must be an object");
}

}  // namespace
}  // namespace kelvara::test

namespace kelvara::test {
namespace {

// The JSON library reads a NUL byte as the end of its input; the reader must
// not accept a file by ignoring what follows one.
TEST(JsonFile, NulByteIsRefusedNotTheEndOfTheFile) {
    auto parsed = formats::parse_json(std::string("{}\0{\"lost\": 1}", 14), "/h/x.json");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
              "/h/x.json is not valid JSON; refusing to overwrite it: unexpected NUL byte at "
              "offset 2");
}

// The library's message quotes the token it failed in; an unterminated
// string would put the rest of the file, secrets and all, in the refusal.
// The refusal keeps the place and quotes nothing.
TEST(JsonFile, RefusalQuotesNothingOfAnUnterminatedString) {
    std::string text = "{\"a\": \"\xC3\xA9" + std::string(1 << 20, 'x');
    auto parsed = parse_json(text, "/h/x.json");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
              "/h/x.json is not valid JSON; refusing to overwrite it: "
              "[json.exception.parse_error.101] parse error at line 1, column 1048586: syntax "
              "error while parsing value - invalid string: missing closing quote");
}

}  // namespace
}  // namespace kelvara::test

namespace kelvara::test {
namespace {

// The cap counts levels: one more than kMaxJsonDepth is refused, even when
// the innermost level is empty.
TEST(JsonFile, NestingOneLevelPastTheCapIsRefused) {
    auto levels = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(formats::parse_json(levels(formats::kMaxJsonDepth), "/h/x.json"));
    auto parsed = formats::parse_json(levels(formats::kMaxJsonDepth + 1), "/h/x.json");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(),
              "/h/x.json is not valid JSON; refusing to overwrite it: nesting deeper than 1000 "
              "levels");
}

}  // namespace
}  // namespace kelvara::test
