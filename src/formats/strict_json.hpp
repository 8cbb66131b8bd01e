// The one strict JSON reader: a text is exactly one JSON value, with only
// white space around it. What differs between the texts the system reads
// (service answers, the gateway's bodies, configuration files) is a policy
// value; each reader names its own. No exception leaves the reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class DuplicateKeys {
    Refuse,    // a key given twice in one object is an error naming the key
    LastWins,  // the later member replaces the earlier one
};

enum class ByteOrderMark {
    Refuse,  // a mark at the start of the text is an error
    Skip,    // one mark at the start is skipped, as the JSON library does
};

enum class NulByte {
    EndsText,  // the JSON library's rule: the text ends at a NUL byte
    Refuse,    // a NUL byte anywhere is an error naming its offset
};

// When nesting is measured against the cap.
enum class NestingCheck {
    WhileReading,    // as the value is read: the first fault in reading order is the one reported
    WholeTextFirst,  // the brackets outside strings, over the whole text before reading: a
                     // text that nests too deep anywhere (even after a fault) is refused for that
};

// What the parser's message keeps of its quote of the last bytes read.
enum class Excerpt {
    Whole,  // all of it
    None,   // nothing (the rest of the message stays): the text may carry a secret
};

enum class Wording {
    Plain,    // the parser's messages without the library's "[json.exception...] " tag;
              // a refused byte "is not allowed"
    Library,  // the parser's messages as the library gives them; a refused byte is
              // "unexpected", in the library's own tone
};

// The defaults are how the service's records are read.
struct JsonPolicy {
    std::size_t max_depth = 128;  // containers nested deeper are refused
    NestingCheck nesting_check = NestingCheck::WhileReading;
    DuplicateKeys duplicates = DuplicateKeys::Refuse;
    ByteOrderMark byte_order_mark = ByteOrderMark::Refuse;
    NulByte nul_byte = NulByte::EndsText;
    Excerpt excerpt = Excerpt::Whole;
    Wording wording = Wording::Plain;
};

// The value, or the reader's error text (with its line and column).
Result<Json> read_json_value(std::string_view text, const JsonPolicy& policy);

}  // namespace kelvara::formats
