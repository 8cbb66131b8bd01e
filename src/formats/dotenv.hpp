// The dotenv line editor: variables are removed, replaced or appended line by
// line, and every other line (comments, blank lines, lines without "=",
// variables of other names) stays as it was.
//
// A line's name: without its leading white space and an "export " prefix
// (exactly these seven characters), the text before the first "=", trimmed.
// Lines are split at "\n" (a "\r" right before it goes with it) and joined
// with "\n" again, so CRLF files come back with LF line ends.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace kelvara::formats {

// The lines of text; a final line break does not start another line.
std::vector<std::string_view> dotenv_lines(std::string_view text);

// The name a line sets, or none for a line without "=".
std::optional<std::string_view> dotenv_name(std::string_view line);

// The lines of text without those whose name is one of names, joined with
// "\n" and ended with one "\n" (also when nothing is left).
std::string remove_env(std::string_view text, std::span<const std::string_view> names);

// Replaces every line that sets name by "name=value", or appends that line
// when none does; the result ends with "\n". Values are written unquoted, so
// a value holding a CR, LF or NUL (which would end the line and start another
// one) is refused.
Result<std::string> upsert_env(std::string_view text, std::string_view name,
                               std::string_view value);

}  // namespace kelvara::formats
