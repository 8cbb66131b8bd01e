// UTF-8 checks and the display form of paths inside messages.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// The length of the valid UTF-8 sequence at bytes[i], or 0 when it is
// invalid; `invalid` is then the length of its maximal invalid subpart (at
// least 1).
std::size_t utf8_sequence_at(std::string_view bytes, std::size_t i, std::size_t& invalid);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF; callers
// refuse surrogates before).
void append_utf8(std::string& out, char32_t code_point);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD (one
// replacement per maximal invalid subpart, as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// The same repair made to `bytes` itself: valid text is left where it is,
// never copied, so a large body is not held twice.
void repair_utf8(std::string& bytes);

// The length of the white-space character (Unicode White_Space) at text[i],
// or 0 when there is none there.
std::size_t unicode_space_at(std::string_view text, std::size_t i);

// The text without leading / surrounding Unicode white space.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// The non-empty runs of the text between Unicode white space. Invalid UTF-8
// is never white space.
std::vector<std::string_view> split_unicode(std::string_view text);

// A path as shown in messages: its bytes, invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace kelvara
