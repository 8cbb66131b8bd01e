#include "lib/os_error.hpp"

#include <string.h>

#include <type_traits>

namespace kelvara {

std::string os_error(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be buffer; the
    // XSI one returns an int. Both leave a usable text in one of the two.
    auto result = strerror_r(errnum, buffer, sizeof buffer);
    const char* description;
    if constexpr (std::is_same_v<decltype(result), int>) {
        description = result == 0 ? buffer : "Unknown error";
    } else {
        description = result;
    }
    return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error(const std::error_code& code) {
    return os_error(code.value());
}

}  // namespace kelvara
