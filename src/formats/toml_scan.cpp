/*
 * Cuts a TOML text into line items in one pass of a byte index. run classifies each line by its
 * first non-blank byte, and the recursive helpers only advance the index over keys and values;
 * they decode key parts but never build values. Each entry takes the path of the latest header
 * above it. The first byte that no rule accepts ends the scan with its line number.
 */
#include "formats/toml_scan.hpp"

#include <cstdint>

#include "lib/hex_digit.hpp"
#include "lib/utf8.hpp"

namespace kelvara::formats {
namespace {

// Arrays and inline tables nest; the parser stops far earlier than this.
constexpr int kMaxDepth = 512;

// Any byte outside these ends a bare key part.
bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A date alone ("1979-05-27"), which a space and a time may follow.
bool local_date(std::string_view token) {
    // Exactly ten bytes shaped dddd-dd-dd; the digits' values are not checked, so 9999-99-99
    // matches too.
    return token.size() == 10 && digit(token[0]) && digit(token[1]) && digit(token[2]) &&
           digit(token[3]) && token[4] == '-' && digit(token[5]) && digit(token[6]) &&
           token[7] == '-' && digit(token[8]) && digit(token[9]);
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    Result<std::vector<TomlItem>> run() {
        // The mark is skipped, yet the first item still begins at 0, so the mark lies inside that
        // item.
        if (s_.starts_with(kUtf8Bom)) i_ = kUtf8Bom.size();
        // The index of the latest header item and its path; before any header, entries belong to
        // the root (-1) and start from an empty path.
        int section = -1;
        TomlPath section_path;
        while (i_ < s_.size()) {
            TomlItem item;
            item.begin = items_.empty() ? 0 : i_;
            skip_ws();
            if (at_end() || newline()) {
                item.kind = TomlItemKind::Blank;
            } else if (peek() == '#') {
                item.kind = TomlItemKind::Comment;
                skip_comment();
            } else if (peek() == '[') {
                item.kind = TomlItemKind::Header;
                item.array_header = peek(1) == '[';
                i_ += item.array_header ? 2 : 1;
                skip_ws();
                if (!key(item.path)) return failure();
                skip_ws();
                // The closing brackets must follow each other directly, so ] ] after an array
                // header fails.
                if (!take(']') || (item.array_header && !take(']'))) return failure();
                // The size before the push is the index this header item is about to take.
                section = static_cast<int>(items_.size());
                section_path = item.path;
            } else {
                item.kind = TomlItemKind::Entry;
                item.section = section;
                // An entry's path starts as a copy of its section's path, and key appends the
                // entry's own parts: under [a.b], x.y = 1 gets a, b, x, y.
                item.path = section_path;
                if (!key(item.path)) return failure();
                skip_ws();
                if (!take('=')) return failure();
                skip_ws();
                item.value_begin = i_;
                if (!value(0)) return failure();
                item.value_end = i_;
            }
            // Every item must finish its line, with only white space and a comment allowed before
            // the break.
            if (!line_end()) return failure();
            item.end = i_;
            items_.push_back(std::move(item));
        }
        // Only a text holding nothing but a byte-order mark is non-empty yet yields no items; one
        // Blank item then spans it, so every byte stays covered. An empty text yields no items.
        if (items_.empty() && !s_.empty()) {  // a byte-order mark alone
            TomlItem mark;
            mark.end = s_.size();
            items_.push_back(mark);
        }
        return std::move(items_);
    }

private:
    bool at_end() const { return i_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const {
        return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0';
    }
    bool newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    bool take(char c) {
        // peek returns NUL past the end, so the end check keeps a NUL argument from matching
        // there.
        if (peek() != c || at_end()) return false;
        ++i_;
        return true;
    }
    void skip_ws() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && !newline()) ++i_;
    }
    // White space, line breaks and comments, as allowed inside arrays.
    void skip_trivia() {
        for (;;) {
            skip_ws();
            if (newline()) {
                // A CRLF break is two bytes and an LF one; a lone CR is no break and ends the
                // trivia.
                i_ += peek() == '\r' ? 2 : 1;
            } else if (peek() == '#') {
                skip_comment();
            } else {
                return;
            }
        }
    }
    // After an item: white space, an optional comment, then a line break or the end.
    bool line_end() {
        skip_ws();
        skip_comment();
        if (at_end()) return true;
        if (!newline()) return false;
        i_ += peek() == '\r' ? 2 : 1;
        return true;
    }

    Result<std::vector<TomlItem>> failure() const {
        std::size_t line = 1;
        for (std::size_t k = 0; k < i_ && k < s_.size(); ++k)
            if (s_[k] == '\n') ++line;
        return err("unexpected text at line " + std::to_string(line));
    }

    // A dotted key; its decoded parts are appended to path.
    bool key(TomlPath& path) {
        for (;;) {
            std::string part;
            if (!key_part(part)) return false;
            path.push_back(std::move(part));
            skip_ws();
            if (peek() != '.') return true;
            ++i_;
            skip_ws();
        }
    }

    bool key_part(std::string& out) {
        if (peek() == '"') return basic_string(&out);
        if (peek() == '\'') return literal_string(&out);
        std::size_t start = i_;
        while (!at_end() && bare_key_char(s_[i_])) ++i_;
        out.assign(s_.substr(start, i_ - start));
        // An empty bare part, as between the dots of a..b, fails.
        return i_ > start;
    }

    // "..." on one line; decoded into out when out is given.
    bool basic_string(std::string* out) {
        ++i_;
        for (;;) {
            if (at_end()) return false;
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\n' || c == '\r') return false;
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            if (out) *out += c;
            ++i_;
        }
    }

    bool escape(std::string* out) {
        ++i_;
        char c = peek();
        if (at_end()) return false;
        ++i_;
        char plain = 0;
        switch (c) {
            case 'b':
                plain = '\b';
                break;
            case 't':
                plain = '\t';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'r':
                plain = '\r';
                break;
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case 'u':
                return code_point(4, out);
            case 'U':
                return code_point(8, out);
            default:
                return false;
        }
        if (out) *out += plain;
        return true;
    }

    bool code_point(int digits, std::string* out) {
        std::uint32_t cp = 0;
        for (int k = 0; k < digits; ++k) {
            int v = hex_digit_value(peek());
            if (v < 0) return false;
            // Digits accumulate as hex: for 00E9 the value goes 0, 0, 14, 233, i.e. U+00E9, which
            // append_utf8 then adds.
            cp = cp * 16 + static_cast<std::uint32_t>(v);
            ++i_;
        }
        // Values above U+10FFFF and those in the surrogate range D800 to DFFF are not scalar
        // values and fail.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (out) append_utf8(*out, cp);
        return true;
    }

    // '...' on one line.
    bool literal_string(std::string* out) {
        ++i_;
        std::size_t start = i_;
        while (!at_end() && s_[i_] != '\'' && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
        if (peek() != '\'' || at_end()) return false;
        if (out) out->assign(s_.substr(start, i_ - start));
        ++i_;
        return true;
    }

    // """...""" or '''...''': up to two more quotes may end the content.
    bool multi_line(char quote, bool escapes) {
        i_ += 3;
        for (;;) {
            if (at_end()) return false;
            if (escapes && s_[i_] == '\\') {
                // An escape advances over the backslash and the byte after it, so an escaped quote
                // cannot close the string.
                i_ += 2;
                continue;
            }
            if (s_[i_] == quote && peek(1) == quote && peek(2) == quote) {
                i_ += 3;
                // Up to two more quotes right after the closing three still belong to the string,
                // so a run of five quotes ends it after all five.
                if (peek() == quote) ++i_;
                if (peek() == quote) ++i_;
                return true;
            }
            ++i_;
        }
    }

    bool value(int depth) {
        // The entry's value is depth 0, and each array or inline table level adds one; beyond
        // kMaxDepth the scan fails instead of recursing further.
        if (depth > kMaxDepth) return false;
        char c = peek();
        if (at_end()) return false;
        if (c == '"') {
            // Three quotes open a multi-line string; with only two, the text is an empty one-line
            // string.
            if (peek(1) == '"' && peek(2) == '"') return multi_line('"', true);
            return basic_string(nullptr);
        }
        if (c == '\'') {
            if (peek(1) == '\'' && peek(2) == '\'') return multi_line('\'', false);
            return literal_string(nullptr);
        }
        if (c == '[') return array(depth);
        if (c == '{') return inline_table(depth);
        return scalar();
    }

    // Numbers, booleans, dates and times: up to the next delimiter; a date may
    // be followed by a space and a time.
    bool scalar() {
        std::size_t start = i_;
        auto delimiter = [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' ||
                   c == '}' || c == '#' || c == '=' || c == '[' || c == '{';
        };
        while (!at_end() && !delimiter(s_[i_])) ++i_;
        // For 1979-05-27 07:32:00, the first loop stops at the space after ten bytes. That token
        // is a date and a digit follows the space, so the space is taken and the time is scanned
        // into the same value.
        if (local_date(s_.substr(start, i_ - start)) && peek() == ' ' && digit(peek(1))) {
            ++i_;
            while (!at_end() && !delimiter(s_[i_])) ++i_;
        }
        // An empty scalar, as in x = followed directly by a line break, fails.
        return i_ > start;
    }

    bool array(int depth) {
        ++i_;
        for (;;) {
            skip_trivia();
            // Taking ] at the top of each pass accepts both an empty array and a trailing comma
            // before the ].
            if (take(']')) return true;
            if (!value(depth + 1)) return false;
            skip_trivia();
            if (take(',')) continue;
            return take(']');
        }
    }

    bool inline_table(int depth) {
        ++i_;
        skip_trivia();
        if (take('}')) return true;
        for (;;) {
            skip_trivia();
            // Keys inside an inline table are read only to move past them, and their parts are
            // discarded.
            TomlPath ignored;
            if (!key(ignored)) return false;
            skip_ws();
            if (!take('=')) return false;
            skip_ws();
            if (!value(depth + 1)) return false;
            skip_trivia();
            if (take(',')) {
                skip_trivia();
                if (take('}')) return true;
                continue;
            }
            return take('}');
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<TomlItem> items_;
};

}  // namespace

Result<std::vector<TomlItem>> scan_toml(std::string_view text) {
    return Scanner(text).run();
}

}  // namespace kelvara::formats
