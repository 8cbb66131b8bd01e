#include "auth/pkce.hpp"

#include <openssl/sha.h>

#include <array>

namespace kelvara::login {
namespace {

constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kUrlSafeAlphabet[(v >> 18) & 63];
        out += kUrlSafeAlphabet[(v >> 12) & 63];
        out += kUrlSafeAlphabet[(v >> 6) & 63];
        out += kUrlSafeAlphabet[v & 63];
    }
    if (size - i == 1) {
        unsigned v = data[i] << 16;
        out += kUrlSafeAlphabet[(v >> 18) & 63];
        out += kUrlSafeAlphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kUrlSafeAlphabet[(v >> 18) & 63];
        out += kUrlSafeAlphabet[(v >> 12) & 63];
        out += kUrlSafeAlphabet[(v >> 6) & 63];
    }
    return out;
}

}  // namespace

std::string challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(digest.data(), digest.size());
}

}  // namespace kelvara::login
