#include "proxy/utf8_lossy.hpp"

#include <cstddef>

namespace kelvara::proxy {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at bytes[i], or 0 when it is invalid;
// then `consumed` is the length of the maximal invalid subpart (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& consumed) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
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
        consumed = 1;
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
    consumed = k - i;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        std::size_t length = sequence_at(bytes, i, consumed);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.substr(i, run - i));
        i = run;
        if (i >= bytes.size()) break;
        std::size_t consumed = 0;
        std::size_t length = sequence_at(bytes, i, consumed);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            i += consumed;
        }
    }
    return out;
}

}  // namespace kelvara::proxy
