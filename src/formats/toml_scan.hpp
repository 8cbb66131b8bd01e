// The layout of a TOML text: the text cut into whole-line items (blank
// lines, comments, table headers, key/value entries) that together cover
// every byte, with decoded key paths and the byte span of each value.
//
// The scanner follows the TOML grammar closely enough to find where things
// are; whether the text is valid TOML is the parser's judgement, made before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::formats {

// A key path, each part decoded ([models."kelvara-2"] is {"models", "kelvara-2"}).
using TomlPath = std::vector<std::string>;

enum class TomlItemKind { Blank, Comment, Header, Entry };

struct TomlItem {
    TomlItemKind kind = TomlItemKind::Blank;
    std::size_t begin = 0;  // start of its first line (a byte-order mark belongs to the first item)
    std::size_t end = 0;    // after its last line break, or the end of the text
    // Header: the table's path. Entry: the full path, its section's path
    // followed by the entry's own (possibly dotted) key.
    TomlPath path;
    bool array_header = false;  // [[path]]
    int section = -1;           // Entry: index of the header item above it; -1: the root
    std::size_t value_begin = 0;
    std::size_t value_end = 0;  // Entry: the value's bytes, without the comment beside it
};

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Items in text order; each begins where the previous one ends.
Result<std::vector<TomlItem>> scan_toml(std::string_view text);

}  // namespace kelvara::formats
