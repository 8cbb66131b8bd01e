#include "auth/pkce.hpp"

#include <openssl/sha.h>

#include <array>

#include "auth/random.hpp"

namespace kelvara::login {

std::string challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return secrets::base64url_encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace kelvara::login
