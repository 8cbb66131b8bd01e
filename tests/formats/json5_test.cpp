// The JSON5 reader: every JSON5 form it accepts and the value it gives, every
// malformed input with its positioned error, and agreement with the strict
// reader on plain JSON.
#include "formats/json5.hpp"

#include <gtest/gtest.h>

#include "formats/json_file.hpp"

namespace kelvara::test {
namespace {

using formats::parse_json5;

// One accepted input. text is a std::string so a case could hold a NUL byte, and value is compared
// with dump() of what was read.
struct Valid {
    const char* name;
    std::string text;
    const char* value;  // compact JSON of the expected value, number types included
};

// The expected dumps show where numbers land. An integer stays an integer while it fits 64 bits,
// up to 18446744073709551615 and down to -9223372036854775808, and becomes a double one past that,
// hex included. A decimal point or exponent gives a double: "5." reads as 5.0 while "+1" reads as
// 1. Object keys come out sorted, and reserved words such as null and NaN serve as plain keys.
TEST(Json5, ValidInputsGiveTheirValues) {
    const Valid cases[] = {
        {"empty object", "{}", "{}"},
        {"top-level scalar", " true ", "true"},
        {"line comment", "// settings\n{a: 1} // end", R"({"a":1})"},
        {"block comment", "/* x\n y */ [1, /* in */ 2]", "[1,2]"},
        {"comment ends at CR", "[1 // c\r, 2]", "[1,2]"},
        {"trailing commas", "{a: [1, 2,], b: {c: 3,},}", R"({"a":[1,2],"b":{"c":3}})"},
        {"unquoted keys", "{$id: 1, _x_2: 2, caf\xC3\xA9: 3}", R"({"$id":1,"_x_2":2,"café":3})"},
        {"reserved words as keys", "{null: 1, true: 2, NaN: 3}", R"({"NaN":3,"null":1,"true":2})"},
        {"escaped key", R"({\u0061b: 1})", R"({"ab":1})"},
        {"single quotes", R"({'k': 'it\'s "so"'})", R"({"k":"it's \"so\""})"},
        {"double quotes hold single", R"("a 'b'")", R"("a 'b'")"},
        {"hex", "[0x1F, 0XaB, -0x10, +0x10, 0x0]", "[31,171,-16,16,0]"},
        {"hex beyond 64 bits", "0x10000000000000000", "1.8446744073709552e+19"},
        {"decimal points", "[.5, 5., -.5e1, +1, 1e3, 1E-2, 0.0]",
         "[0.5,5.0,-5.0,1,1000.0,0.01,0.0]"},
        {"integer range", "[18446744073709551615, -9223372036854775808, 18446744073709551616]",
         "[18446744073709551615,-9223372036854775808,1.8446744073709552e+19]"},
        {"underflow reads as zero", "1e-400", "0.0"},
        {"line continuation LF", "'line \\\ncontinued'", R"("line continued")"},
        {"line continuation CRLF", "'a\\\r\nb'", R"("ab")"},
        {"line continuation U+2028",
         "'a\\\xE2\x80\xA8"
         "b'",
         R"("ab")"},
        {"escapes", R"('\b\f\n\r\t\v\0\x41\u00e9\uD83D\uDE00\q\/')",
         R"("\b\f\n\r\t\u000b\u0000Aé😀q/")"},
        {"raw tab and separators in strings", "'a\tb\xE2\x80\xA8'", "\"a\\tb\xE2\x80\xA8\""},
        {"white space set",
         "\xEF\xBB\xBF{\xC2\xA0"
         "a\xE2\x80\xA8:\xE2\x80\x83"
         "1\xE3\x80\x80\v\f}",
         R"({"a":1})"},
        {"duplicate key: the last wins", "{a: 1, a: 2}", R"({"a":2})"},
        {"JSONC", "{\n  \"a\": 1, // one\n  \"b\": [true, null,],\n}\n",
         R"({"a":1,"b":[true,null]})"},
        {"nested", "[[[{}]]]", "[[[{}]]]"},
    };
    for (const Valid& c : cases) {
        Result<Json> parsed = parse_json5(c.text);
        // ASSERT stops the case before parsed-> is used; the streamed error says why a valid input
        // was refused.
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->dump(), c.value) << c.name;
    }
}

struct Invalid {
    std::string text;
    const char* error;
};

// Positions are 1-based and count characters, not bytes: in "\"é\" x" the two-byte é makes x byte
// 6 but column 5. At end of input the column is one past the last character, so the 19-character
// second line of the comment-only case gives column 20. A signed word is reported at its sign,
// column 5 in "{a: -Infinity}".
TEST(Json5, InvalidInputsAreRefusedWithAPosition) {
    const Invalid cases[] = {
        {"", "unexpected end of input at line 1, column 1"},
        {"  \n  // only a comment", "unexpected end of input at line 2, column 20"},
        {"{a: 1", "unexpected end of input at line 1, column 6"},
        {"{a 1}", "unexpected character '1' at line 1, column 4"},
        {"[1,,2]", "unexpected character ',' at line 1, column 4"},
        {"{,}", "unexpected character ',', expected a key at line 1, column 2"},
        {"{1a: 2}", "unexpected character '1', expected a key at line 1, column 2"},
        {"[1 2]", "unexpected character '2', expected ',' or ']' at line 1, column 4"},
        {"{\"a\": 1\n \"b\": 2}",
         "unexpected character '\"', expected ',' or '}' at line 2, column 2"},
        {"{a: 1} x", "unexpected text after the value at line 1, column 8"},
        {"\"\xC3\xA9\" x", "unexpected text after the value at line 1, column 5"},
        {"1.2.3", "unexpected text after the value at line 1, column 4"},
        {"NaN", "NaN has no JSON form at line 1, column 1"},
        {"{a: -Infinity}", "Infinity has no JSON form at line 1, column 5"},
        {"[+NaN]", "NaN has no JSON form at line 1, column 2"},
        {"Infinity", "Infinity has no JSON form at line 1, column 1"},
        {"1e400", "number out of range at line 1, column 1"},
        {"01", "invalid number at line 1, column 1"},
        {"0x", "invalid number at line 1, column 1"},
        {"1e", "invalid number at line 1, column 1"},
        {".", "invalid number at line 1, column 1"},
        {"-", "invalid number at line 1, column 1"},
        {"--1", "invalid number at line 1, column 1"},
        {"undefined", "unexpected word at line 1, column 1"},
        // A string that lost its quotes is not repeated: it may be a secret.
        {"{key: sk-abc}", "unexpected word at line 1, column 7"},
        {"[\n'abc", "unterminated string at line 2, column 1"},
        {"\"a\nb\"", "line break inside a string at line 1, column 3"},
        {R"('\1')", "invalid escape sequence at line 1, column 2"},
        {R"('\08')", "invalid escape sequence at line 1, column 2"},
        {R"('\x4')", "invalid escape sequence at line 1, column 2"},
        {R"('\u12')", "invalid escape sequence at line 1, column 2"},
        {R"('\uD800')", "unpaired surrogate in a \\u escape at line 1, column 2"},
        {R"('\uDC00')", "unpaired surrogate in a \\u escape at line 1, column 2"},
        {R"('\uD800\u0041')", "unpaired surrogate in a \\u escape at line 1, column 2"},
        {"{\\u0020: 1}", "invalid escape in a key at line 1, column 2"},
        {"{\\x41: 1}", "invalid escape in a key at line 1, column 2"},
        {"/* open", "unterminated comment at line 1, column 1"},
        {"[1] /", "unexpected text after the value at line 1, column 5"},
        {"\"\xFF\"", "invalid UTF-8 at line 1, column 2"},
        // A NUL byte does not end the text (the strict JSON library stops there).
        {std::string("{}\0{\"lost\": 1}", 14),
         "unexpected text after the value at line 1, column 3"},
        {"{\xE2\x80\x8B: 1}", "unexpected character U+200B, expected a key at line 1, column 2"},
    };
    for (const Invalid& c : cases) {
        Result<Json> parsed = parse_json5(c.text);
        // The streamed message, and with it parsed->dump(), is built only when the assertion
        // fails, that is only when parsed does hold a value.
        ASSERT_FALSE(parsed) << c.text << " gave " << parsed->dump();
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(Json5, NestingIsCappedNotACrash) {
    using formats::kMaxJsonDepth;
    // Exactly kMaxJsonDepth nested arrays, the deepest text that is accepted.
    std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parse_json5(deepest));
    std::string one_more = "[" + deepest + "]";
    EXPECT_EQ(parse_json5(one_more).error(),
              "nesting deeper than 1000 levels at line 1, column 1001");
    // Both piles below are unterminated and would be refused anyway. What they check is that
    // 200000 braces, or 5000 keyed objects, end in a refusal and not a stack overflow.
    std::string huge(200000, '{');
    EXPECT_FALSE(parse_json5(huge));
    std::string objects;
    for (int i = 0; i < 5000; ++i) objects += "{a:";
    EXPECT_FALSE(parse_json5(objects));
}

// Each text is read by both readers and compared through dump(), so number kinds must agree too:
// the integers beyond 64 bits become doubles in both.
TEST(Json5, PlainJsonReadsAsTheStrictReaderReadsIt) {
    const char* texts[] = {
        R"({"b":[1,-2,3.5,1e2,-0,0.1e-3,"x\u00e9\n"],"a":{"c":null,"d":false}})",
        R"([18446744073709551615,-9223372036854775809,123456789012345678901234567890])",
        R"("\ud83d\ude00 \"q\" \\ \/")",
    };
    for (const char* text : texts) {
        Result<Json> parsed = parse_json5(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text;
    }
}

TEST(Json5, ObjectReaderRefusesWithThePathAndReaderName) {
    using formats::parse_json5_object;
    // A missing file, given as nullopt, reads as an empty object.
    EXPECT_EQ(*parse_json5_object(std::nullopt, "/h/x.json", "JSON5"), Json::object());
    // A refusal names the path and the reader name passed in, then appends the reader's positioned
    // error.
    EXPECT_EQ(parse_json5_object(std::string("{a: 1"), "/h/x.json", "JSON5").error(),
              "/h/x.json is not valid JSON5; refusing to overwrite it: unexpected end of input at "
              "line 1, column 6");
    EXPECT_EQ(parse_json5_object(std::string(""), "/h/x.jsonc", "JSON/JSONC").error(),
              "/h/x.jsonc is not valid JSON/JSONC; refusing to overwrite it: unexpected end of "
              "input at line 1, column 1");
    // Valid input that is not an object gets its own refusal, without a position.
    EXPECT_EQ(parse_json5_object(std::string("[1,]"), "/h/x.json", "JSON5").error(),
              "/h/x.json must contain a JSON object");
    EXPECT_EQ(*parse_json5_object(std::string("{a: 'b',}"), "/h/x.json", "JSON5"),
              Json::parse(R"({"a":"b"})"));
}

}  // namespace
}  // namespace kelvara::test
