// UTF-8 validation and the replacement of invalid sequences.
#include "lib/utf8_text.hpp"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(Utf8Text, ValidatesAndReplacesMaximalInvalidSubsequences) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"", true, ""},
        {"plain /Users/u", true, "plain /Users/u"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false, "a" + r + "b"},
        {"\xC0\xAF", false, r + r},                  // overlong "/"
        {"\xED\xA0\x80", false, r + r + r},          // a surrogate
        {"\xE2\x82", false, r},                      // truncated at the end
        {"\xE2\x82x", false, r + "x"},               // truncated in the middle
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
    }
    EXPECT_EQ(display_path(std::filesystem::path("/tmp/a\xFF")), "/tmp/a" + r);
}

}  // namespace
}  // namespace kelvara
