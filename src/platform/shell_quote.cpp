/*
 * Wraps text for a POSIX shell or as an AppleScript literal, byte by byte. Multi-byte UTF-8 passes
 * through unchanged, since only the ASCII quote and backslash bytes are matched.
 */
#include "platform/shell_quote.hpp"

namespace kelvara {

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string applescript_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace kelvara
