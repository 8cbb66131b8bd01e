// Text handling for what a browser sends to the sign-in callback: bytes
// taken as UTF-8 with malformed sequences replaced, and splitting at runs of
// Unicode white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::login {

// The bytes as UTF-8; every maximal malformed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace kelvara::login
