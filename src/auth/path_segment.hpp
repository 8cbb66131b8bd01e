// Percent-encoding of one URL path segment.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::auth {

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// becomes %XX, so "/", "?", "#" and "%" stay inside the segment; a segment of
// dots only ("." or "..") has its dots encoded too, so that it is not read
// as a step up or across the path.
std::string encode_path_segment(std::string_view text);

}  // namespace kelvara::auth
