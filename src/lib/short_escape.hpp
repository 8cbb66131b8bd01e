// The two-character escapes that JSON strings, TOML basic strings and YAML
// double-quoted scalars share: \" \\ \b \t \n \f \r. Each writer adds its
// own form for every other character it must escape.
#pragma once

#include <string_view>

namespace kelvara {

// The short escape of c, or an empty view when c has none.
constexpr std::string_view short_escape(char32_t c) noexcept {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return {};
    }
}

}  // namespace kelvara
