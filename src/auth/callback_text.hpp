// Splitting the text of a browser's request line at runs of Unicode white
// space.
#pragma once

#include <string_view>
#include <vector>

namespace kelvara::login {

// The pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace kelvara::login
