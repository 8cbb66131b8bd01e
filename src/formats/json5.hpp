// The JSON5 reader, which also reads JSONC: comments, trailing commas,
// unquoted keys, single-quoted strings, hex numbers, a leading or trailing
// decimal point, an explicit "+", line continuations and the JSON5 white-space
// set (U+FEFF included). It produces the same Json values as the strict
// reader; configurators write them back as plain JSON with render_json.
//
// NaN and Infinity have no JSON form, so a document holding them is refused
// as unparsable rather than written back as null. Nesting is capped at
// kMaxJsonDepth levels.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

// The value of a whole JSON5 text, or "{reason} at line {line}, column
// {column}" (both counted from 1, columns in characters).
Result<Json> parse_json5(std::string_view text);

// The file's text read with the JSON5 reader, as a JSON object; none (a
// missing file) is an empty object. Refusals as parse_json_object gives them,
// reader naming the format in the text ("JSON5", "JSON/JSONC", ...).
Result<Json> parse_json5_object(const std::optional<std::string>& text,
                                const std::filesystem::path& path, std::string_view reader);

}  // namespace kelvara::formats
