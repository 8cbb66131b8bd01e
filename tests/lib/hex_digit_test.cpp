// The value of a hexadecimal digit, and -1 for every other byte.
#include "lib/hex_digit.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kelvara {
namespace {

TEST(HexDigit, EveryByte) {
    constexpr std::string_view kLower = "0123456789abcdef";
    constexpr std::string_view kUpper = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        int expected = -1;
        if (auto at = kLower.find(c); at != std::string_view::npos) expected = static_cast<int>(at);
        if (auto at = kUpper.find(c); at != std::string_view::npos) expected = static_cast<int>(at);
        EXPECT_EQ(hex_digit_value(c), expected) << "byte " << byte;
    }
    static_assert(hex_digit_value('f') == 15 && hex_digit_value('G') == -1);
}

}  // namespace
}  // namespace kelvara
