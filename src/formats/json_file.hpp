// JSON configuration files: the strict reader with a user's file's policy and
// the refusal texts that protect the file, and the one way configurators
// write JSON back (two-space indentation, keys in ascending byte order, one
// trailing newline).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

// Deeper nesting than this is refused as unparsable rather than risking the
// stack of the thread that writes it back.
inline constexpr int kMaxJsonDepth = 1000;

// The text without every U+FEFF at its start (a byte-order mark, also repeated).
std::string_view strip_bom(std::string_view text);

// "{path} is not valid {reader}; refusing to overwrite it: {error}": the
// refusal of a file that a reader cannot parse.
Error unparsable(const std::filesystem::path& path, std::string_view reader,
                 std::string_view error);

// The value when it is an object, else "{path} must contain a JSON object".
Result<Json> require_object(Json value, const std::filesystem::path& path);

// Parses a file's whole text. Failure: "{path} is not valid {reader}; refusing
// to overwrite it: {error}", reader naming the format ("JSON", "JSON5", ...).
Result<Json> parse_json(std::string_view text, const std::filesystem::path& path,
                        std::string_view reader = "JSON");

// The file's text as a JSON object; none (missing file) is an empty object.
// A value of another type: "{path} must contain a JSON object".
Result<Json> parse_json_object(const std::optional<std::string>& text,
                               const std::filesystem::path& path, std::string_view reader = "JSON");

// Pretty JSON plus "\n"; the writer's error text when a string is not UTF-8.
Result<std::string> render_json(const Json& value);

// The member key of object as an object, inserting {} when it is absent.
// Present with another type (null included): the error text given.
Result<Json*> object_member(Json& object, const std::string& key, std::string_view error_text);

}  // namespace kelvara::formats
