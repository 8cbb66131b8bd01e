// Reading a service answer as exactly one JSON value.
//
// White space may surround the value; anything else after it is an error. A
// leading byte-order mark is refused, nesting deeper than MAX_JSON_DEPTH is
// refused, and (for records) a key given twice in one object is refused. No
// exception leaves these functions.
#pragma once

#include <cstddef>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::auth {

inline constexpr std::size_t MAX_JSON_DEPTH = 128;

enum class DuplicateKeys {
    Refuse,    // records: a key given twice is an error naming the key
    LastWins,  // untyped values: the later member replaces the earlier one
};

enum class Excerpt {
    Keep,  // the error quotes the last bytes read ("; last read: '...'")
    Drop,  // the body carries a secret: the error quotes none of it
};

// The value, or the reader's error text (with its line and column).
Result<Json> read_json_value(std::string_view text,
                             DuplicateKeys duplicates = DuplicateKeys::Refuse,
                             Excerpt excerpt = Excerpt::Keep);

}  // namespace kelvara::auth
