// Random tokens: cryptographically secure bytes in URL-safe base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::secrets {

// n bytes from OpenSSL's secure generator in URL-safe base64 without padding
// (24 bytes give 32 characters, 32 give 43), or an error when the generator
// cannot deliver.
Result<std::string> random_b64(std::size_t n);

// bytes in base64 with the URL-safe alphabet ("-" and "_"), no "=" padding.
std::string base64url_encode(std::string_view bytes);

}  // namespace kelvara::secrets
