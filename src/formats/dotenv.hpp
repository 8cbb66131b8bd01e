// The dotenv line editor: variables are removed, replaced or appended line by
// line, and every other line (comments, blank lines, lines without "=",
// variables of other names) stays as it was.
//
// A line's name: without its leading white space and an "export " prefix
// (exactly these seven characters), the text before the first "=", trimmed.
// Lines are split at "\n", carriage returns at their ends are dropped, and
// they are joined with "\n" again, each line ended by one: CRLF files come
// back with LF line ends, and editing the result again changes nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::formats {

// The lines of text without the CRs at their ends; a final line break does
// not start another line.
std::vector<std::string_view> dotenv_lines(std::string_view text);

// The name a line sets, or none for a line without "=".
std::optional<std::string_view> dotenv_name(std::string_view line);

// The lines of text without those whose name is one of names, joined with
// "\n" and ended with one "\n" (also when nothing is left).
std::string remove_env(std::string_view text, std::span<const std::string_view> names);

// Replaces every line that sets name by "name=value", or appends that line
// when none does; every line, the last included, ends with "\n". Values are written unquoted, so
// a value holding a CR, LF or NUL (which would end the line and start another
// one) is refused.
Result<std::string> upsert_env(std::string_view text, std::string_view name,
                               std::string_view value);

}  // namespace kelvara::formats
