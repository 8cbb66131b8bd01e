// UTF-8 checks and lossy decoding: every maximal invalid subpart of the
// input becomes one U+FFFD, as the Unicode standard recommends.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::proxy {

bool is_valid_utf8(std::string_view bytes);

// The input with each maximal invalid subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kelvara::proxy
