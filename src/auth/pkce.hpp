// The proof key of the browser sign-in: the S256 code challenge of a verifier.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::login {

// SHA-256 of the verifier's bytes in URL-safe base64 without padding
// (43 characters).
std::string challenge(std::string_view verifier);

}  // namespace kelvara::login
