// System error texts as they appear inside messages:
// "{description} (os error {number})".
#pragma once

#include <string>
#include <system_error>

namespace kelvara {

// The system's description of an error number followed by the number,
// e.g. "No such file or directory (os error 2)".
std::string os_error(int errnum);

// The same for an error code from std::filesystem (whose value is errno).
std::string os_error(const std::error_code& code);

}  // namespace kelvara
