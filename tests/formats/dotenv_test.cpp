// The dotenv line editor: line splitting, line names, removal, replacement
// in place, appending, and the refusal of values that would break a line.
#include "formats/dotenv.hpp"

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

using namespace formats;
using Lines = std::vector<std::string_view>;

// Each text maps to the lines dotenv_lines must give. A final line break closes the last line
// instead of opening an empty one, so "A=1\nB=2\n" gives two lines while "A=1\n\n" keeps one blank
// line. An empty text gives none.
TEST(Dotenv, Lines) {
    struct Case {
        std::string_view text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"A=1", {"A=1"}},
        {"A=1\nB=2\n", {"A=1", "B=2"}},
        {"A=1\r\nB=2\r\n", {"A=1", "B=2"}},
        {"A=1\n\n", {"A=1", ""}},
        {"A=1\rB=2", {"A=1\rB=2"}},  // a lone CR is not a line break
        // CRs at a line's end go, so that the next read sees the same lines.
        {"A=1\r", {"A=1"}},
        {"A=1\r\r\nB=2\r\r", {"A=1", "B=2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(dotenv_lines(c.text), c.lines) << c.text;
}

// A name is the text before the first '=', trimmed of white space around it and of a leading
// "export ". A line with no '=' gives no name, while "=1" gives an empty one. "# A=1" gives "# A",
// so a commented-out setting still has a name here.
TEST(Dotenv, LineNames) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {"A=1", "A"},
        {"  export A = 1", "A"},
        {"\texport\tA=1", "export\tA"},  // the prefix is "export" and one space exactly
        {"export  A=1", "A"},
        {"exportA=1", "exportA"},
        {"Export A=1", "Export A"},
        {"A==1", "A"},
        {"=1", ""},
        {"# A=1", "# A"},
        {"\xC2\xA0"
         "A\xE3\x80\x80=1",
         "A"},  // Unicode white space around the name
        {"# a comment", std::nullopt},
        {"", std::nullopt},
        {"export A", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(dotenv_name(c.line), c.name) << c.line;
}

TEST(Dotenv, RemoveKeepsEverythingElse) {
    // Both names are matched exactly: the cases below keep the lowercase spelling and the longer
    // name that shares the prefix.
    const std::string_view names[] = {"GOOGLE_API_KEY", "GOOGLE_GENAI_USE_VERTEXAI"};
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // Removal rewrites every kept line with LF and ends the text with one line break. So an empty
    // text, or one whose only line is removed, comes back as "\n", and the CRLF case loses its
    // carriage returns along with its two removed lines.
    const Case cases[] = {
        {"", "\n"},
        {"GOOGLE_API_KEY=x\n", "\n"},
        {"# keys\r\nexport GOOGLE_API_KEY = x\r\nA=1\r\nGOOGLE_GENAI_USE_VERTEXAI=true",
         "# keys\nA=1\n"},
        {"google_api_key=x\nGOOGLE_API_KEY_2=y\n", "google_api_key=x\nGOOGLE_API_KEY_2=y\n"},
        {"A=1\n\n", "A=1\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(remove_env(c.text, names), c.expected) << c.text;
}

// Each line named K, in any accepted form, becomes exactly "K=v" where it stands, losing its
// export prefix, spacing and trailing note. With no such line, "K=v" goes after the last line,
// after any blank lines already there.
TEST(Dotenv, Upsert) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"empty text", "", "K=v\n"},
        {"only a line break", "\n", "\nK=v\n"},
        {"appended after the last line", "A=1", "A=1\nK=v\n"},
        {"export line replaced in place", "# comment\n  export K = old # note\nB=2\n",
         "# comment\nK=v\nB=2\n"},
        {"every setting line replaced", "K=1\nA=1\nK=2\n", "K=v\nA=1\nK=v\n"},
        {"names are case-sensitive", "k=1\n", "k=1\nK=v\n"},
        {"CRLF becomes LF", "A=1\r\nK=1\r\n# end\r\n", "A=1\nK=v\n# end\n"},
        {"a trailing blank line is kept before the new line", "A=1\n\n", "A=1\n\nK=v\n"},
        {"blank lines at the end stay", "K=1\n\n\n", "K=v\n\n\n"},
        {"doubled CRs go", "A=1\r\r\nK=1\r", "A=1\nK=v\n"},
    };
    for (const Case& c : cases) {
        auto result = upsert_env(c.text, "K", "v");
        // ASSERT ends the case before *result is read when the upsert failed.
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

TEST(Dotenv, ValuesThatWouldBreakALineAreRefused) {
    for (std::string_view value : {std::string_view("a\nB=1"), std::string_view("a\rb"),
                                   std::string_view("a\0b", 3), std::string_view("\r\n")}) {
        auto result = upsert_env("A=1\n", "GEMINI_API_KEY", value);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "the value of GEMINI_API_KEY contains a line break or NUL character and cannot "
                  "be written to a dotenv file");
    }
    // Other characters, quotes, '#' and '=' among them, are written as given with no quoting.
    EXPECT_EQ(*upsert_env("", "K", "a b=c#'\""), "K=a b=c#'\"\n");
}

}  // namespace
}  // namespace kelvara::test
