// Build-time constants shared by every module.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvara {

inline constexpr std::string_view APP_VERSION = "0.2.6";
inline constexpr std::uint16_t PROXY_PORT = 15721;

// User-Agent of every HTTP client of the application, and of the gateway's
// upstream client.
inline constexpr std::string_view kUserAgent = "ZAVO-Desktop/0.2.6";
inline constexpr std::string_view kProxyUserAgent = "ZAVO-Desktop-Proxy/0.2.6";

}  // namespace kelvara
