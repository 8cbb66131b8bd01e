// Unicode white space: trimming and splitting, with invalid UTF-8 never
// taken for white space.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.hpp"

namespace kelvara {
namespace {

using Pieces = std::vector<std::string_view>;

// Every White_Space character, as UTF-8.
const std::string kAllSpaces =
    "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
    "\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
    "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";

TEST(UnicodeSpace, TrimAndSplit) {
    struct Case {
        std::string text;
        std::string trimmed;
        Pieces pieces;
    };
    const std::vector<Case> cases = {
        {"", "", {}},
        {kAllSpaces, "", {}},
        {"a", "a", {"a"}},
        {" \tv20.11.0\r\n", "v20.11.0", {"v20.11.0"}},
        {kAllSpaces + "a" + kAllSpaces + "b c" + kAllSpaces,
         "a" + kAllSpaces + "b c",
         {"a", "b", "c"}},
        // Not white space: zero-width space, U+2060, U+180E, a 4-byte character.
        {"\xE2\x80\x8B\xE2\x81\xA0\xE1\xA0\x8E\xF0\x9F\x98\x80",
         "\xE2\x80\x8B\xE2\x81\xA0\xE1\xA0\x8E\xF0\x9F\x98\x80",
         {"\xE2\x80\x8B\xE2\x81\xA0\xE1\xA0\x8E\xF0\x9F\x98\x80"}},
        // Invalid bytes stay, even next to white space.
        {" \x80 ", "\x80", {"\x80"}},
        {"\xE2\x80 x", "\xE2\x80 x", {"\xE2\x80", "x"}},
        {"\xE2\xC2\xA0", "\xE2", {"\xE2"}},
        {"a\xC2\xA0\xA0", "a\xC2\xA0\xA0", {"a", "\xA0"}},
        {"\xC0\xA0 z", "\xC0\xA0 z", {"\xC0\xA0", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_unicode(c.text), c.trimmed);
        EXPECT_EQ(split_unicode(c.text), c.pieces);
    }
}

}  // namespace
}  // namespace kelvara
