#include "formats/json5.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "formats/json_file.hpp"
#include "lib/hex_digit.hpp"
#include "lib/utf8.hpp"

#if defined(__APPLE__)
#include <xlocale.h>
#else
#include <locale.h>
#endif

namespace kelvara::formats {
namespace {

// Thrown inside the reader only; parse_json5 turns it into the error text.
struct Failure {
    std::size_t offset;
    std::string reason;
};

constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// White space outside strings: the ASCII blanks and line ends, no-break
// space, the byte-order mark, the two Unicode line ends and every other
// space separator.
bool is_space(char32_t c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0xA0:
        case 0xFEFF:
        case kLineSeparator:
        case kParagraphSeparator:
            return true;
        default:
            return c > 0x7F && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    }
}

bool is_line_end(char32_t c) {
    return c == '\n' || c == '\r' || c == kLineSeparator || c == kParagraphSeparator;
}

bool is_identifier_start(char32_t c) {
    if (c == '$' || c == '_') return true;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_LETTER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool is_identifier_part(char32_t c) {
    if (is_identifier_start(c)) return true;
    if (c < 0x80) return c >= '0' && c <= '9';
    if (c == 0x200C || c == 0x200D) return true;  // zero-width non-joiner and joiner
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

// A decimal text of the form [-]digits.digitsEdigits as a double, read in the
// "C" locale whatever the process's locale is; none when it overflows.
std::optional<double> decimal_value(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    double value = strtod_l(text.c_str(), nullptr, c_locale);
    if (std::isinf(value)) return std::nullopt;
    return value;  // an underflow reads as zero or a subnormal, as JSON readers do
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Json document() {
        check_utf8();
        skip_space();
        Json value = read_value(0);
        skip_space();
        if (!at_end()) fail("unexpected text after the value");
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;

    [[noreturn]] void fail(std::string reason) const { fail_at(pos_, std::move(reason)); }
    [[noreturn]] void fail_at(std::size_t offset, std::string reason) const {
        throw Failure{offset, std::move(reason)};
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char byte() const { return text_[pos_]; }
    bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void check_utf8() const {
        for (std::size_t i = 0; i < text_.size();) {
            std::size_t invalid = 0;
            std::size_t length = utf8_sequence_at(text_, i, invalid);
            if (length == 0) fail_at(i, "invalid UTF-8");
            i += length;
        }
    }

    // The character at offset (the text is valid UTF-8) and its length.
    char32_t char_at(std::size_t offset, std::size_t& length) const {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(text_[offset + k]); };
        unsigned char lead = b(0);
        if (lead < 0x80) {
            length = 1;
            return lead;
        }
        if (lead < 0xE0) {
            length = 2;
            return (char32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
        }
        if (lead < 0xF0) {
            length = 3;
            return (char32_t(lead & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        }
        length = 4;
        return (char32_t(lead & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
               (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }

    std::string describe_current() const {
        std::size_t length = 0;
        char32_t c = char_at(pos_, length);
        if (c >= 0x21 && c < 0x7F) return std::string("unexpected character '") + char(c) + "'";
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        return std::string("unexpected character ") + code;
    }

    [[noreturn]] void fail_unexpected() const {
        if (at_end()) fail("unexpected end of input");
        fail(describe_current());
    }

    // Skips white space and both kinds of comment.
    void skip_space() {
        while (!at_end()) {
            std::size_t length = 0;
            char32_t c = char_at(pos_, length);
            if (is_space(c)) {
                pos_ += length;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                pos_ += 2;
                while (!at_end()) {
                    char32_t d = char_at(pos_, length);
                    if (is_line_end(d)) break;
                    pos_ += length;
                }
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                std::size_t close = text_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) fail("unterminated comment");
                pos_ = close + 2;
            } else {
                return;
            }
        }
    }

    void expect(char c) {
        if (!next_is(c)) fail_unexpected();
        ++pos_;
    }

    Json read_value(int depth) {
        if (at_end()) fail_unexpected();
        char c = byte();
        if (c == '{') return read_object(depth + 1);
        if (c == '[') return read_array(depth + 1);
        if (c == '"' || c == '\'') return read_string();
        if (is_digit(c) || c == '-' || c == '+' || c == '.') return read_number();
        std::size_t start = pos_;
        std::size_t length = 0;
        if (is_identifier_start(char_at(pos_, length))) {
            std::string word = read_identifier();
            if (word == "null") return nullptr;
            if (word == "true") return true;
            if (word == "false") return false;
            if (word == "NaN" || word == "Infinity") fail_at(start, word + " has no JSON form");
            // Not quoted: a string that lost its quotes may be a key or a token.
            fail_at(start, "unexpected word");
        }
        fail_unexpected();
    }

    void enter(int depth) const {
        if (depth > kMaxJsonDepth)
            fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }

    Json read_object(int depth) {
        enter(depth);
        ++pos_;  // '{'
        Json object = Json::object();
        for (;;) {
            skip_space();
            if (next_is('}')) break;
            std::string key = read_key();
            skip_space();
            expect(':');
            skip_space();
            object[std::move(key)] = read_value(depth);
            skip_space();
            if (next_is(',')) {
                ++pos_;
                continue;
            }
            if (!next_is('}')) fail_or_expected("',' or '}'");
            break;
        }
        ++pos_;  // '}'
        return object;
    }

    Json read_array(int depth) {
        enter(depth);
        ++pos_;  // '['
        Json array = Json::array();
        for (;;) {
            skip_space();
            if (next_is(']')) break;
            array.push_back(read_value(depth));
            skip_space();
            if (next_is(',')) {
                ++pos_;
                continue;
            }
            if (!next_is(']')) fail_or_expected("',' or ']'");
            break;
        }
        ++pos_;  // ']'
        return array;
    }

    [[noreturn]] void fail_or_expected(std::string_view what) const {
        if (at_end()) fail("unexpected end of input");
        fail(describe_current() + ", expected " + std::string(what));
    }

    std::string read_key() {
        if (at_end()) fail("unexpected end of input");
        char c = byte();
        if (c == '"' || c == '\'') return read_string().get<std::string>();
        std::size_t length = 0;
        if (c == '\\' || is_identifier_start(char_at(pos_, length))) return read_identifier();
        fail(describe_current() + ", expected a key");
    }

    // An identifier name: letters, "$", "_", digits after the first
    // character, and \uXXXX escapes that stand for such characters.
    std::string read_identifier() {
        std::string name;
        bool first = true;
        while (!at_end()) {
            std::size_t start = pos_;
            char32_t c = 0;
            if (byte() == '\\') {
                ++pos_;
                if (!next_is('u')) fail_at(start, "invalid escape in a key");
                ++pos_;
                c = read_hex(4, start);
                if (!(first ? is_identifier_start(c) : is_identifier_part(c)))
                    fail_at(start, "invalid escape in a key");
            } else {
                std::size_t length = 0;
                c = char_at(pos_, length);
                if (!(first ? is_identifier_start(c) : is_identifier_part(c))) break;
                pos_ += length;
            }
            append_utf8(name, c);
            first = false;
        }
        return name;
    }

    // count hex digits as a number; escape_start locates the error.
    char32_t read_hex(int count, std::size_t escape_start) {
        char32_t value = 0;
        for (int i = 0; i < count; ++i) {
            int digit = at_end() ? -1 : hex_digit_value(byte());
            if (digit < 0) fail_at(escape_start, "invalid escape sequence");
            value = value * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return value;
    }

    Json read_string() {
        std::size_t start = pos_;
        char quote = byte();
        ++pos_;
        std::string out;
        for (;;) {
            if (at_end()) fail_at(start, "unterminated string");
            std::size_t run = pos_;
            while (run < text_.size() && text_[run] != quote && text_[run] != '\\' &&
                   text_[run] != '\n' && text_[run] != '\r')
                ++run;
            out.append(text_.substr(pos_, run - pos_));
            pos_ = run;
            if (at_end()) fail_at(start, "unterminated string");
            char c = byte();
            if (c == quote) {
                ++pos_;
                return out;
            }
            if (c != '\\') fail("line break inside a string");
            read_escape(out);
        }
    }

    void read_escape(std::string& out) {
        std::size_t start = pos_;
        ++pos_;  // '\\'
        if (at_end()) fail_at(start, "unterminated string");
        std::size_t length = 0;
        char32_t c = char_at(pos_, length);
        pos_ += length;
        switch (c) {
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'v':
                out += '\v';
                return;
            case '0':
                if (!at_end() && is_digit(byte())) fail_at(start, "invalid escape sequence");
                out += '\0';
                return;
            case 'x':
                append_utf8(out, read_hex(2, start));
                return;
            case 'u':
                append_utf8(out, read_unicode_escape(start));
                return;
            case '\r':
                if (next_is('\n')) ++pos_;
                return;  // a line continuation
            case '\n':
            case kLineSeparator:
            case kParagraphSeparator:
                return;  // a line continuation
            default:
                if (c >= '1' && c <= '9') fail_at(start, "invalid escape sequence");
                append_utf8(out, c);  // any other character stands for itself
        }
    }

    // After "\u": one code unit, or a surrogate pair written as two escapes.
    char32_t read_unicode_escape(std::size_t start) {
        char32_t unit = read_hex(4, start);
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail_at(start, "unpaired surrogate in a \\u escape");
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        if (!(text_.substr(pos_, 2) == "\\u")) fail_at(start, "unpaired surrogate in a \\u escape");
        pos_ += 2;
        char32_t low = read_hex(4, start);
        if (low < 0xDC00 || low > 0xDFFF) fail_at(start, "unpaired surrogate in a \\u escape");
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    std::string digits() {
        std::size_t start = pos_;
        while (!at_end() && is_digit(byte())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    Json read_number() {
        std::size_t start = pos_;
        bool negative = false;
        if (byte() == '+' || byte() == '-') {
            negative = byte() == '-';
            ++pos_;
        }
        for (std::string_view word : {"Infinity", "NaN"}) {
            if (text_.substr(pos_).starts_with(word))
                fail_at(start, std::string(word) + " has no JSON form");
        }
        if (next_is('0') && pos_ + 1 < text_.size() && (text_[pos_ + 1] | 0x20) == 'x') {
            pos_ += 2;
            return read_hex_number(start, negative);
        }
        std::string whole = digits();
        if (whole.size() > 1 && whole[0] == '0') fail_at(start, "invalid number");
        std::string fraction;
        bool point = next_is('.');
        if (point) {
            ++pos_;
            fraction = digits();
        }
        if (whole.empty() && fraction.empty()) fail_at(start, "invalid number");
        std::string exponent;
        bool has_exponent = !at_end() && (byte() | 0x20) == 'e';
        if (has_exponent) {
            ++pos_;
            if (next_is('+') || next_is('-')) exponent += text_[pos_++];
            std::string exponent_digits = digits();
            if (exponent_digits.empty()) fail_at(start, "invalid number");
            exponent += exponent_digits;
        }
        if (!point && !has_exponent) {
            if (auto integer = integer_value(whole, negative)) return *integer;
        }
        std::string canonical = negative ? "-" : "";
        canonical += whole.empty() ? "0" : whole;
        canonical += '.';
        canonical += fraction.empty() ? "0" : fraction;
        if (has_exponent) canonical += "e" + exponent;
        std::optional<double> value = decimal_value(canonical);
        if (!value) fail_at(start, "number out of range");
        return *value;
    }

    // Non-negative integers as unsigned, negative ones as signed, as the
    // strict reader stores them; none when the value does not fit.
    static std::optional<Json> integer_value(const std::string& digits, bool negative) {
        std::uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return signed_integer(magnitude, negative);
    }

    static std::optional<Json> signed_integer(std::uint64_t magnitude, bool negative) {
        if (!negative) return Json(magnitude);
        constexpr std::uint64_t kMinMagnitude =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (magnitude > kMinMagnitude) return std::nullopt;
        if (magnitude == kMinMagnitude) return Json(std::numeric_limits<std::int64_t>::min());
        return Json(-static_cast<std::int64_t>(magnitude));
    }

    Json read_hex_number(std::size_t start, bool negative) {
        std::uint64_t magnitude = 0;
        double approximate = 0;
        bool overflow = false;
        std::size_t count = 0;
        for (; !at_end() && hex_digit_value(byte()) >= 0; ++pos_, ++count) {
            int digit = hex_digit_value(byte());
            approximate = approximate * 16 + digit;
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
            magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        }
        if (count == 0) fail_at(start, "invalid number");
        if (!overflow) {
            if (auto integer = signed_integer(magnitude, negative)) return *integer;
        }
        if (std::isinf(approximate)) fail_at(start, "number out of range");
        return negative ? -approximate : approximate;
    }
};

// "at line L, column C" for a byte offset: lines end at "\n", columns count
// characters.
std::string position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++line;
            column = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Result<Json> parse_json5(std::string_view text) {
    try {
        return Reader(text).document();
    } catch (const Failure& failure) {
        return err(failure.reason + " " + position(text, failure.offset));
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

Result<Json> parse_json5_object(const std::optional<std::string>& text,
                                const std::filesystem::path& path, std::string_view reader) {
    if (!text) return Json::object();
    Result<Json> value = parse_json5(*text);
    if (!value) return unparsable(path, reader, value.error());
    return require_object(std::move(*value), path);
}

}  // namespace kelvara::formats
