// The event cutter and lossy UTF-8 decoding.
#include <gtest/gtest.h>

#include "proxy/sse_cutter.hpp"
#include "lib/utf8.hpp"

namespace kelvara::proxy {
namespace {

std::vector<std::string> cut_all(SseCutter& cutter) {
    std::vector<std::string> events;
    while (auto event = cutter.next_event()) events.emplace_back(*event);
    return events;
}

TEST(SseCutter, EarliestSeparatorOfEitherKind) {
    SseCutter cutter;
    ASSERT_TRUE(cutter.append("a\r\n\r\nb\n\nc\r\n\nd\n\r\n\r\ne"));
    EXPECT_EQ(cut_all(cutter),
              (std::vector<std::string>{"a\r\n\r\n", "b\n\n", "c\r\n\n", "d\n\r\n\r\n"}));
    EXPECT_EQ(cutter.take_rest(), "e");
    EXPECT_TRUE(cutter.empty());
}

TEST(SseCutter, SeparatorsSplitAtEveryByteBoundary) {
    const std::string stream = "data: 1\r\n\r\ndata: 2\n\ndata: 3\r\n\r\n";
    const std::vector<std::string> expected = {"data: 1\r\n\r\n", "data: 2\n\n", "data: 3\r\n\r\n"};
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); ++b) {
            SseCutter cutter;
            std::vector<std::string> events;
            for (auto piece : {stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)}) {
                ASSERT_TRUE(cutter.append(piece));
                for (auto& e : cut_all(cutter)) events.push_back(e);
            }
            ASSERT_EQ(events, expected) << "cuts at " << a << "," << b;
            EXPECT_TRUE(cutter.empty());
        }
    }
}

TEST(SseCutter, CapRefusesAPieceThatWouldPassIt) {
    SseCutter cutter(8);
    EXPECT_TRUE(cutter.append("12345"));
    EXPECT_FALSE(cutter.append("6789"));
    EXPECT_TRUE(cutter.append("\n\n8"));
    EXPECT_EQ(cut_all(cutter), (std::vector<std::string>{"12345\n\n"}));
    EXPECT_TRUE(cutter.append("1234567"));  // 8 held: at the cap, not past it
}

TEST(Utf8Lossy, OneReplacementPerMaximalInvalidSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain é 日 😀", "plain é 日 😀"},
        {"a\x80z", "a" + r + "z"},
        {"\xC3", r},                                                    // truncated at the end
        {"\xE6\x97z", r + "z"},                                         // one subpart: E6 97
        {"\xF0\x9F\x98", r},                                            // truncated 4-byte
        {"\xF0\x80\x80", r + r + r},                                    // F0 needs 90..BF next
        {"\xED\xA0\x80", r + r + r},                                    // surrogate
        {"\xC0\xAF", r + r},                                            // overlong lead
        {"\xF4\x90\x80\x80", r + r + r + r},                            // past U+10FFFF
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + "A"},  // the standard's example
    };
    for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8("é日😀"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
}

}  // namespace
}  // namespace kelvara::proxy
