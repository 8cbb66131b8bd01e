// UTF-8 checks and the display form of paths inside messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvara::backup {

bool is_valid_utf8(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD (one
// replacement per maximal invalid subpart, as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// A path as shown in messages: its bytes, invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace kelvara::backup
