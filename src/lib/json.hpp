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

// What kind of value this is, for error texts: "null", "a boolean",
// "a number", "a string", "an array", "an object".
inline const char* json_kind_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

// The member `key` of an object, or null when absent or not an object.
inline const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Compact text; invalid UTF-8 in strings is replaced instead of throwing.
template <class J>
std::string dump_compact(const J& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace kelvara
