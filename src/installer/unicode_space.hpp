// White space as Unicode defines it (the White_Space property), for trimming
// and splitting program output.
#pragma once

#include <string_view>
#include <vector>

namespace kelvara::installer {

// The text without leading and trailing white space. Invalid UTF-8 is never
// white space.
std::string_view trim_space(std::string_view text);

// The non-empty runs of the text between white space.
std::vector<std::string_view> split_space(std::string_view text);

}  // namespace kelvara::installer
