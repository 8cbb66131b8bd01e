#include "installer/unicode_space.hpp"

#include "lib/utf8.hpp"

namespace kelvara::installer {
namespace {

bool is_space_code_point(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length of the white-space character at text[i], or 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t i) {
    std::size_t invalid = 0;
    std::size_t length = utf8_sequence_at(text, i, invalid);
    if (length == 0) return 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    char32_t c = 0;
    if (length == 1) {
        c = byte(0);
    } else if (length == 2) {
        c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    } else if (length == 3) {
        c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    } else {
        return 0;  // no white space beyond the Basic Multilingual Plane
    }
    return is_space_code_point(c) ? length : 0;
}

// The length of the character (or invalid run) at text[i].
std::size_t step_at(std::string_view text, std::size_t i) {
    std::size_t invalid = 0;
    std::size_t length = utf8_sequence_at(text, i, invalid);
    return length ? length : invalid;
}

}  // namespace

std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        if (std::size_t space = space_at(text, i); space > 0) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
            i += space;
            continue;
        }
        if (start == std::string_view::npos) start = i;
        i += step_at(text, i);
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

std::string_view trim_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t space = space_at(text, i);
        if (space == 0) break;
        i += space;
    }
    text.remove_prefix(i);
    // From the end: find the end of the last character that is not space.
    std::size_t end = 0;
    std::size_t k = 0;
    while (k < text.size()) {
        std::size_t space = space_at(text, k);
        if (space > 0) {
            k += space;
            continue;
        }
        k += step_at(text, k);
        end = k;
    }
    return text.substr(0, end);
}

}  // namespace kelvara::installer
