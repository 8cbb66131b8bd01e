// Status texts of HTTP answers as the service messages show them.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::auth {

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(int code);

// The three-digit code, one blank and its reason phrase: "404 Not Found".
std::string status_text(int code);

}  // namespace kelvara::auth
