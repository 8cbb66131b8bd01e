#include "lib/utf8_text.hpp"

#include <cstddef>

namespace kelvara {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at bytes[i], or 0 when the
// bytes there do not start one. For an invalid start, *consumed is set to the
// length of the maximal prefix that could have begun a sequence (at least 1),
// so that each such prefix becomes one replacement character.
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* consumed) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    *consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= bytes.size()) return 0;
        unsigned char b = byte(i + k);
        bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        *consumed = k + 1;
    }
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        std::size_t length = sequence_length(bytes, i, &consumed);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        std::size_t length = sequence_length(bytes, i, &consumed);
        if (length == 0) {
            out += kReplacement;
            i += consumed;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace kelvara
