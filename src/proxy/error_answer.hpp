// The gateway's own error answers: a status and a compact JSON body
// {"error":{"message":text}}.
#pragma once

#include <string>

namespace kelvara::proxy {

struct ErrorAnswer {
    unsigned status = 500;
    std::string message;

    // The compact JSON body of the answer.
    std::string body() const;
};

inline ErrorAnswer error(unsigned status, std::string message) {
    return ErrorAnswer{status, std::move(message)};
}

}  // namespace kelvara::proxy
