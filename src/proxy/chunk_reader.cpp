/*
 * Pulls the fields of one streamed chunk out of a JSON payload in a single pass, without building
 * a document for the whole text. read_chunk checks UTF-8 first. Scanner then walks the text: top
 * reads the outer object, choices reads only its first element, and choice and delta read the
 * wanted keys, while every other value is validated by value() and skipped. The usage object and
 * the tool_calls array are cut out as text and parsed by formats::read_json_value under
 * kGatewayJson. Any syntax error anywhere fails the whole chunk and leaves out empty.
 */
#include "proxy/chunk_reader.hpp"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/hex_digit.hpp"
#include "lib/utf8.hpp"
#include "proxy/json_policy.hpp"

namespace kelvara::proxy {
namespace {

// A validating pass over one JSON text that keeps only the fields of a
// chunk. Every value is checked as the JSON reader checks it; the usage
// object and the tool-call array are located here and parsed by the reader.
class Scanner {
public:
    Scanner(std::string_view text, ChunkFields& out)
        : p_(text.data()), end_(p_ + text.size()), out_(out) {}

    bool run() {
        // The JSON reader passes over a byte order mark at the start.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        skip_blank();
        if (!top()) return false;
        skip_blank();
        // Trailing blanks are allowed, anything else is not: "{}\n" passes, "{} {}" fails here.
        return p_ == end_;
    }

private:
    // Only the four JSON whitespace bytes are skipped; a form feed stays in place and fails the
    // next check.
    void skip_blank() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Compares exactly n bytes without looking at what follows. So "truex" passes here and fails
    // later, when the container finds neither a comma nor its closer.
    bool literal(const char* word, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9. On a bad digit p_
    // stays put and the caller fails.
    bool hex4(unsigned& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_digit_value(p_[i]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        p_ += 4;
        return true;
    }

    // A string at p_ (its opening quote); decoded into out when given. The
    // bytes are valid UTF-8 (checked for the whole text beforehand).
    bool string(std::string* out) {
        // The caller has already seen the quote at p_.
        ++p_;  // the quote
        for (;;) {
            // Unescaped bytes are copied as one run. UTF-8 was checked for the whole payload, so
            // multi-byte characters need no decoding here.
            const char* run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' &&
                   static_cast<unsigned char>(*p_) >= 0x20) {
                ++p_;
            }
            if (out) out->append(run, p_);
            // Raw bytes below 0x20 must be escaped in JSON, so a literal newline inside a string
            // fails here.
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            // A backslash as the payload's last byte has no escape letter after it.
            if (++p_ == end_) return false;  // the backslash
            char c = *p_++;
            char plain = 0;
            switch (c) {
                case '"':
                    plain = '"';
                    break;
                case '\\':
                    plain = '\\';
                    break;
                case '/':
                    plain = '/';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    // A low surrogate without a high one before it cannot be decoded.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    // continue skips the single-byte append below, because the code point is
                    // already written as UTF-8.
                    if (out) append_utf8(*out, cp);
                    continue;
                }
                default:
                    return false;
            }
            if (out) *out += plain;
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Checks JSON number grammar: an optional minus, then a lone 0 or digits, then an optional
    // fraction and exponent, each needing at least one digit. Scanning stops after a leading 0, so
    // "01" ends at "1", which the caller then refuses.
    bool number() {
        const char* start = p_;
        // value() calls this only with p_ < end_ and *p_ a minus or a digit.
        if (*p_ == '-') ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (digit(*p_)) {
            while (p_ < end_ && digit(*p_)) ++p_;
        } else {
            return false;
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        // The reader takes a number that is not a 64-bit integer as a double
        // and refuses it when it overflows.
        if (integer && p_ - start <= 19) return true;
        // Integers of at most 19 characters return above, since any such value is finite as a
        // double. Only longer integers and numbers with a fraction or exponent get here. The C
        // locale is made once and keeps '.' as the decimal point whatever the process locale is.
        static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        std::string token(start, p_);
        // "1e400" overflows to infinity and is refused; "1.5" and a 25-digit integer are finite
        // and pass.
        return std::isfinite(strtod_l(token.c_str(), nullptr, c_locale));
    }

    // Any value, checked and passed over.
    bool value() {
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                return string(nullptr);
            case '{':
                return object_generic();
            case '[':
                return array_generic();
            case 't':
                return literal("true", 4);
            case 'f':
                return literal("false", 5);
            case 'n':
                return literal("null", 4);
            default:
                if (*p_ == '-' || digit(*p_)) return number();
                return false;
        }
    }

    // depth_ counts the open containers from the top value. With a limit of 2, [[1]] passes and
    // [[[1]]] fails at the third opener.
    bool enter() { return ++depth_ <= kGatewayJson.max_depth; }

    // Walks a container at p_ whose items end with `close`, reading each
    // item with read_item(index) and checking the commas between them.
    template <class ReadItem>
    bool container(char close, ReadItem&& read_item) {
        // The depth goes up before the opener is consumed and down only on a clean close. After a
        // failure it stays raised, but by then the whole scan has failed.
        if (!enter()) return false;
        ++p_;
        skip_blank();
        // An empty container closes without calling read_item. "[1,]" and "{,}" fail because
        // read_item finds no item after the comma.
        if (p_ < end_ && *p_ == close) {
            ++p_;
            --depth_;
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            if (!read_item(index)) return false;
            skip_blank();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_blank();
                continue;
            }
            if (*p_ != close) return false;
            ++p_;
            --depth_;
            return true;
        }
    }

    // An object at p_: on_member(key) reads each member's value at p_.
    template <class OnMember>
    bool members(OnMember&& on_member) {
        return container('}', [&](std::size_t) {
            if (p_ == end_ || *p_ != '"') return false;
            // key_ is reused for every key, nested ones included. So each on_member compares the
            // key before reading the value, which may overwrite it.
            key_.clear();
            if (!string(&key_)) return false;
            skip_blank();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_blank();
            return on_member(key_);
        });
    }

    // An array at p_: on_element(index) reads each element at p_.
    template <class OnElement>
    bool elements(OnElement&& on_element) {
        return container(']', on_element);
    }

    bool object_generic() {
        return members([this](const std::string&) { return value(); });
    }
    bool array_generic() {
        return elements([this](std::size_t) { return value(); });
    }

    // The text of the value at p_, checked, for the JSON reader to build.
    bool captured(std::optional<Json>& slot) {
        // value() walks the slice first, with depth counted from the top of the payload. Only then
        // does the reader parse the same text again.
        const char* start = p_;
        if (!value()) return false;
        Result<Json> parsed =
            formats::read_json_value(std::string_view(start, p_ - start), kGatewayJson);
        // A slice the reader refuses fails the whole chunk; it does not come back without this
        // field.
        if (!parsed) return false;
        slot = std::move(*parsed);
        return true;
    }

    bool top() {
        if (p_ == end_) return false;
        // A payload that is valid JSON but not an object is accepted, with every field empty.
        if (*p_ != '{') return value();
        return members([this](const std::string& key) {
            if (key == "usage") {
                // Each occurrence of a key resets its field first, so the last duplicate decides:
                // {"usage":{},"usage":null} ends with no usage.
                out_.usage.reset();
                if (p_ < end_ && *p_ == '{') return captured(out_.usage);
                return value();
            }
            if (key == "choices") {
                // A later "choices" that is not an array clears everything an earlier one set,
                // finish_reason included.
                out_.content.reset();
                out_.tool_calls.reset();
                out_.finish_reason.reset();
                if (p_ < end_ && *p_ == '[') return choices();
                return value();
            }
            return value();
        });
    }

    bool choices() {
        return elements([this](std::size_t index) {
            // Only the first choice is read, and only when it is an object; later choices are
            // validated and skipped.
            if (index == 0 && p_ < end_ && *p_ == '{') return choice();
            return value();
        });
    }

    bool choice() {
        return members([this](const std::string& key) {
            if (key == "delta") {
                out_.content.reset();
                out_.tool_calls.reset();
                if (p_ < end_ && *p_ == '{') return delta();
                return value();
            }
            if (key == "finish_reason") {
                out_.finish_reason.reset();
                // Only a string is kept; "finish_reason":null leaves it none.
                if (p_ < end_ && *p_ == '"') {
                    std::string text;
                    if (!string(&text)) return false;
                    out_.finish_reason = std::move(text);
                    return true;
                }
                return value();
            }
            return value();
        });
    }

    bool delta() {
        return members([this](const std::string& key) {
            if (key == "content") {
                out_.content.reset();
                // "content":null leaves content none, while "content":"" gives an empty string
                // that is present.
                if (p_ < end_ && *p_ == '"') {
                    std::string text;
                    if (!string(&text)) return false;
                    out_.content = std::move(text);
                    return true;
                }
                return value();
            }
            if (key == "tool_calls") {
                out_.tool_calls.reset();
                // Only an array is captured; an object or null under tool_calls leaves it none.
                if (p_ < end_ && *p_ == '[') return captured(out_.tool_calls);
                return value();
            }
            return value();
        });
    }

    // The cursor: each reader leaves it just after what it read.
    const char* p_;
    const char* end_;
    ChunkFields& out_;
    std::size_t depth_ = 0;
    std::string key_;
};

}  // namespace

bool read_chunk(std::string_view payload, ChunkFields& out) {
    // out is cleared before the scan and again on failure. In
    // {"choices":[{"delta":{"content":"a"}}],"x":tru}, content is already set when the bad literal
    // fails, and the caller still sees nothing.
    out = ChunkFields{};
    // Checked once for the whole payload, so string() can copy raw runs without checking
    // sequences.
    if (!is_valid_utf8(payload)) return false;
    Scanner scanner(payload, out);
    if (!scanner.run()) {
        out = ChunkFields{};
        return false;
    }
    return true;
}

}  // namespace kelvara::proxy
