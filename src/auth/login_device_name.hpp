// The device name the service is told at sign-in: the machine's host name.
#pragma once

#include <optional>
#include <string>

namespace kelvara::login {

// The host name as the system gives it, or "Desktop".
std::string device_name();

// The rule behind device_name: a host name that is valid UTF-8 and not empty
// or blank is used unchanged, untrimmed; anything else gives "Desktop".
std::string device_name_from(const std::optional<std::string>& host_name);

}  // namespace kelvara::login
