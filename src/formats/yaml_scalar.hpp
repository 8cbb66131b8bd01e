// Which texts must be quoted to stay strings. Agents read their files with
// YAML 1.1 and YAML 1.2 readers alike; written plain, a text such as "1.10",
// "0x1F", "yes", "off", "~" or "2024-01-01" comes back from one of them as a
// number, boolean, null or date instead of the string it was.
#pragma once

#include <string_view>

namespace kelvara::formats {

// True when a YAML 1.1 or 1.2 reader could resolve text, written as a plain
// scalar, to anything but a string: null (empty, "~", "null"), a boolean
// ("true", "yes", "on", "y", ... in any case), an integer or float in any of
// their notations (signs, "0x", "0o", "0b", "_" separators, base 60,
// exponents, ".inf", ".nan"), a date or timestamp, or the merge and value
// keys "<<" and "=". It errs on the side of quoting: a quoted string is a
// string for every reader.
bool reads_as_non_string(std::string_view text);

// True when a YAML 1.1 reader (the widespread Python one, plus y and n) or
// a YAML 1.2 core-schema reader resolves text, written plain, to null, a
// boolean, a number, a timestamp, or the merge or value key: what readers
// do, where reads_as_non_string errs on the side of quoting.
bool resolves_to_non_string(std::string_view text);

// Line breaks and other control characters (tab aside) cannot stand in a
// plain scalar as they are; such texts are written double-quoted, escaped.
bool has_control_character(std::string_view text);

}  // namespace kelvara::formats
