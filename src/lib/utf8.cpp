#include "lib/utf8.hpp"

namespace kelvara {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

}  // namespace

std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i, std::size_t& invalid) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        invalid = 1;
        return 0;
    }
    std::size_t k = i + 1;
    for (; k < i + length; ++k) {
        if (k >= bytes.size()) break;
        unsigned char b = byte(k);
        bool ok = (k == i + 1) ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
    }
    if (k == i + length) return length;
    invalid = k - i;
    return 0;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (is_ascii(bytes[i])) {
            ++i;
            continue;
        }
        std::size_t invalid = 0;
        std::size_t length = utf8_sequence_at(bytes, i, invalid);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && is_ascii(bytes[run])) ++run;
        out.append(bytes.substr(i, run - i));
        i = run;
        if (i >= bytes.size()) break;
        std::size_t invalid = 0;
        std::size_t length = utf8_sequence_at(bytes, i, invalid);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += invalid;
        }
    }
    return out;
}

void repair_utf8(std::string& bytes) {
    if (is_valid_utf8(bytes)) return;
    bytes = lossy_utf8(bytes);
}

std::string display_path(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

std::size_t unicode_space_at(std::string_view text, std::size_t i) {
    auto u = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    unsigned char c = u(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
    if (c == 0xE1 && u(i + 1) == 0x9A && u(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && u(i + 1) == 0x80) {
        unsigned char d = u(i + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && u(i + 1) == 0x81 && u(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim_unicode_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t n = unicode_space_at(text, start);
        if (n == 0) break;
        start += n;
    }
    return text.substr(start);
}

std::string_view trim_unicode(std::string_view text) {
    text = trim_unicode_start(text);
    std::size_t start = 0;
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        if (unicode_space_at(text, k) != end - k) break;
        end = k;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> split_unicode(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::size_t space = unicode_space_at(text, i); space > 0) {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
            i += space;
            continue;
        }
        if (start == std::string_view::npos) start = i;
        std::size_t invalid = 0;
        std::size_t length = utf8_sequence_at(text, i, invalid);
        i += length ? length : invalid;
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace kelvara
