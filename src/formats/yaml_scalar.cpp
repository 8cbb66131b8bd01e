#include "formats/yaml_scalar.hpp"

#include <array>
#include <regex>
#include <string>

namespace kelvara::formats {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Null, booleans, the special floats and the merge and value keys, compared
// without regard to case.
bool is_reserved_word(std::string_view text) {
    static constexpr std::array<std::string_view, 18> kWords = {
        "~", "null", "true",  "false", "yes",  "no",    "on",    "off", "y",
        "n", ".inf", "+.inf", "-.inf", ".nan", "+.nan", "-.nan", "<<",  "="};
    if (text.size() > 6) return false;
    std::string lower = ascii_lower(text);
    for (std::string_view word : kWords)
        if (lower == word) return true;
    return false;
}

// Every integer and float notation starts, after an optional sign, with a
// digit or with "." (YAML 1.1 counts even "." and "-." as floats), and uses no characters beyond
// hexadecimal digits, "x", "o", "_", ".", ":" and signs (the exponent's "e" is a hexadecimal
// digit). Texts of that shape are taken as numbers.
bool looks_numeric(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (!is_digit(rest.front()) && rest.front() != '.') return false;
    for (char c : rest) {
        bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        bool mark = c == 'x' || c == 'X' || c == 'o' || c == 'O' || c == '_' || c == '.' ||
                    c == ':' || c == '+' || c == '-';
        if (!hex && !mark) return false;
    }
    return true;
}

// Dates and timestamps begin with a four-digit year and "-" and use digits,
// separators, "T" and "Z" (2024-01-01, 2001-12-14t21:59:43.10-05:00,
// 2001-12-14 21:59:43.10 -5).
bool looks_like_date(std::string_view text) {
    if (text.size() < 5 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2]) ||
        !is_digit(text[3]) || text[4] != '-')
        return false;
    for (char c : text) {
        bool allowed = is_digit(c) || c == '-' || c == ':' || c == '.' || c == '+' || c == ' ' ||
                       c == '\t' || c == 't' || c == 'T' || c == 'z' || c == 'Z';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

bool has_control_character(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) return true;
    }
    return false;
}

bool reads_as_non_string(std::string_view text) {
    return text.empty() || is_reserved_word(text) || looks_numeric(text) || looks_like_date(text);
}

bool resolves_to_non_string(std::string_view text) {
    static const std::regex typed(
        // null
        "~|null|Null|NULL|"
        // booleans
        "y|Y|n|N|yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|"
        // YAML 1.1 floats and integers
        "[-+]?([0-9][0-9_]*)?\\.[0-9.]*([eE][-+][0-9]+)?|"
        "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)|"
        "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
        "[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+|"
        // YAML 1.2 core numbers
        "[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|"
        // timestamps
        "[0-9]{4}-[0-9]{2}-[0-9]{2}|"
        "[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
        "([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?|"
        // merge and value keys
        "<<|=");
    if (text.empty()) return true;
    // Every typed text is short; longer ones are not worth the pattern's time.
    return text.size() < 100 && std::regex_match(text.begin(), text.end(), typed);
}

}  // namespace kelvara::formats
