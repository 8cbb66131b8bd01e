// File names made from outside text (a URL's last segment, a tool id): only
// ASCII letters, digits and a few chosen characters survive.
#pragma once

#include <string>
#include <string_view>

namespace kelvara {

// The text with every character that is not an ASCII letter, an ASCII digit
// or one of `also_allowed` replaced by one "_" (a multi-byte UTF-8 character,
// or one invalid sequence, counts as one character).
std::string replace_unsafe_characters(std::string_view text, std::string_view also_allowed);

}  // namespace kelvara
