// UTF-8 checks and the display form of text that may not be UTF-8.
//
// Paths and program output are byte strings; wherever they reach the user or
// are compared as text, invalid sequences become U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The display form of a path: its text, made valid UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace kelvara
