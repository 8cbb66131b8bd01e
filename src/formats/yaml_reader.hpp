// YAML configuration files: the reader with the refusal texts that protect a
// user's file. A file must hold exactly one document; an empty or
// comment-only file holds none and is refused like a parse error, and so are
// a second document and a mapping that repeats a key, which a rewrite would
// silently drop or an agent would not read as the file says, and a list or
// mapping used as a mapping key. The text is read as YAML 1.2 says; a
// file the specification does not allow is refused, not guessed at.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/yaml_node.hpp"
#include "lib/result.hpp"

namespace kelvara::formats {

// Deeper nesting than this is refused as unparsable rather than risking the
// stack of the thread that writes it back.
inline constexpr int kMaxYamlDepth = 256;

// The one document of a text, or the reader's error text (naming its line
// and column) alone.
Result<YamlRef> read_yaml(std::string_view text);

// The one document of a file's whole text. Failure: "{path} is not valid
// YAML; refusing to overwrite it: {error}", the error naming its line and
// column.
Result<YamlRef> parse_yaml(std::string_view text, const std::filesystem::path& path);

// The file's text as a mapping; none (missing file) is an empty mapping. A
// document of another kind: "{path} must contain a YAML mapping".
Result<YamlRef> parse_yaml_mapping(const std::optional<std::string>& text,
                                   const std::filesystem::path& path);

}  // namespace kelvara::formats
