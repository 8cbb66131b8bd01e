// JSON types used across the core.
//
// Json sorts object keys (files and bodies we write with sorted keys);
// OrderedJson keeps insertion order (records written in their field order).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelvara {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings is replaced instead of throwing.
template <class J>
std::string dump_compact(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace kelvara
