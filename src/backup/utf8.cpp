#include "backup/utf8.hpp"

#include <cstdint>

namespace kelvara::backup {
namespace {

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when the
// sequence there is invalid; *subpart is then the length of the maximal
// invalid subpart (at least 1).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* subpart) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    std::uint8_t lead = byte(i);
    *subpart = 1;
    if (lead < 0x80) return 1;
    std::size_t need;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= bytes.size()) return 0;
        std::uint8_t b = byte(i + k);
        bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        *subpart = k + 1;
    }
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0, subpart = 0;
    while (i < bytes.size()) {
        std::size_t n = sequence_length(bytes, i, &subpart);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0, subpart = 0;
    while (i < bytes.size()) {
        std::size_t n = sequence_length(bytes, i, &subpart);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += subpart;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace kelvara::backup
