#include "auth/login_device_name.hpp"

#include <limits.h>
#include <unistd.h>

#include "lib/utf8.hpp"

namespace kelvara::login {

std::string device_name_from(const std::optional<std::string>& host_name) {
    if (!host_name) return "Desktop";
    if (!is_valid_utf8(*host_name)) return "Desktop";
    if (split_unicode(*host_name).empty()) return "Desktop";
    return *host_name;
}

std::string device_name() {
    char buffer[HOST_NAME_MAX + 2] = {};
    std::optional<std::string> host;
    if (gethostname(buffer, sizeof buffer - 1) == 0) host = std::string(buffer);
    return device_name_from(host);
}

}  // namespace kelvara::login
