// A running SHA-256 (OpenSSL EVP), fed piece by piece.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kelvara::update {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal characters; the hasher is spent.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Whether two texts are equal when ASCII letters are compared without case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kelvara::update
