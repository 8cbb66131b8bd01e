// Reading JSON from callers and from the service, with a nesting cap so that
// a deeply nested body is refused instead of exhausting the stack later
// (writing and copying JSON values recurse).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::proxy {

inline constexpr std::size_t kMaxJsonDepth = 128;

// The value, or the reader's description of the fault.
Result<Json> parse_json(std::string_view text);

// The value, or none; for hot paths that only skip bad input.
std::optional<Json> try_parse_json(std::string_view text);

// The member `key` of an object, or null when absent or not an object.
inline const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace kelvara::proxy
