// A caller with the gateway token that sends its body slowly: a count-tokens
// call whose body comes in equal pieces with a pause after each, as over a
// slow link. It must get its whole answer, never be cut off part-way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara::test::gateway_faults {

struct SlowBody {
    std::size_t pieces = 50;
    std::size_t piece_bytes = 40 * 1000;
    std::chrono::milliseconds pause{120};
};

struct SlowBodyResult {
    bool cut = false;       // the server answered or closed before the body was whole
    bool answered = false;  // a whole 200 answer with the count came after it
    std::string what;       // what went wrong, for the message
};

// One call on a new connection; the answer is awaited for `answer_limit`
// after the last piece.
SlowBodyResult send_slowly(std::uint16_t port, const std::string& token, const SlowBody& body,
                           std::chrono::milliseconds answer_limit);

}  // namespace kelvara::test::gateway_faults
