#include "auth/random.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <vector>

namespace kelvara::secrets {

std::string base64url_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = at(i) << 16;
        if (rest == 2) v |= at(i + 1) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

Result<std::string> random_b64(std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX)) return err("secure random generator failed");
    std::vector<unsigned char> bytes(n);
    if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
        return err("secure random generator failed");
    std::string text =
        base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
    if (n > 0) OPENSSL_cleanse(bytes.data(), n);
    return text;
}

}  // namespace kelvara::secrets
