#include "auth/callback_text.hpp"

namespace kelvara::login {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or the length
// of its maximal malformed prefix as a negative number.
int sequence_length(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        unsigned char c = byte(i);
        if (c < lo || c > hi) return -i;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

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
        int length = sequence_length(text.substr(i));
        bool space = false;
        if (length < 0) {
            length = -length;  // malformed bytes are never white space
        } else {
            space = is_white_space(decode(text.substr(i), length));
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
