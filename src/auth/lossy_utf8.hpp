// Bytes read as UTF-8 text, each malformed sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::auth {

// Every maximal invalid subpart becomes one U+FFFD; valid text is unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace kelvara::auth
