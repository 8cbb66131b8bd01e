// Where the packaged page lives: the custom scheme and host the shell serves
// it from, and the origin test every bridge message and navigation passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::shell {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";

// The scheme, user info, host and port of an absolute URI; scheme and host
// in lower case. None for text that is not "scheme:" followed by something.
struct UriOrigin {
    std::string scheme;
    bool has_authority = false;
    bool has_user_info = false;
    std::string host;
    std::string port;  // as written, "" if none
};
std::optional<UriOrigin> parse_uri_origin(std::string_view uri);

// "app://localhost/" followed by the page's relative address ("index.html").
std::string page_url(std::string_view relative);

// True only for URIs of the packaged page's origin: scheme "app", host
// "localhost", no user info, no port.
bool is_page_origin(std::string_view uri);

}  // namespace kelvara::shell
