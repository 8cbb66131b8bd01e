#include "auth/callback_text.hpp"

#include "lib/utf8.hpp"

namespace kelvara::login {
namespace {

char32_t decode(std::string_view s, int length) {
    auto byte = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (length) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

// The White_Space property of Unicode.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t invalid = 0;
        std::size_t length = utf8_sequence_at(text, i, invalid);
        bool space = false;
        if (length == 0) {
            length = invalid;  // malformed bytes are never white space
        } else {
            space = is_white_space(decode(text.substr(i), static_cast<int>(length)));
        }
        if (space && start != std::string_view::npos) {
            pieces.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace kelvara::login
