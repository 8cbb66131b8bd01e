// Quoting for the generated command lines: POSIX shell single quotes, and
// AppleScript string literals.
#pragma once

#include <string>
#include <string_view>

namespace kelvara {

// The text in single quotes, every single quote inside written as '\''
// ("it's" gives 'it'\''s'; the empty text gives '').
std::string shell_quote(std::string_view text);

// The text as an AppleScript string literal: in double quotes, with every
// backslash and double quote inside escaped by a backslash.
std::string applescript_quote(std::string_view text);

}  // namespace kelvara
