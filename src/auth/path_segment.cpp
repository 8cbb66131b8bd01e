#include "auth/path_segment.hpp"

namespace kelvara::auth {

std::string encode_path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    bool dots_only = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                          (c == '.' && !dots_only);
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace kelvara::auth
