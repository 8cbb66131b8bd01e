// A caller of the gateway in the fault runs: sends a stream's request on a
// plain socket and reads the answer as its plan says (at once, slowly, or
// until it hangs up with a close or a reset), then judges what arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gateway_faults/stream_plan.hpp"

namespace kelvara::test::gateway_faults {

struct CallResult {
    std::string raw;       // every byte of the answer that was read
    bool hung = false;     // nothing arrived for the read time limit
    bool refused = false;  // the connection could not be made
};

// Runs the plan's caller against the gateway on `port`.
CallResult call_gateway(std::uint16_t port, const std::string& token, const StreamPlan& plan);

// What is wrong with the answer, or none. A caller that hung up is only
// checked for not having hung; the others get the exact answer when nothing
// broke, and when the service broke off: for the Anthropic route the bytes
// sent before the break (all of them after a close, a prefix after a reset)
// and no final chunk; for the Gemini route the frames of the events that
// arrived whole, one "stream failed: " error frame, and a proper end.
std::optional<std::string> judge(const StreamPlan& plan, const CallResult& result);

}  // namespace kelvara::test::gateway_faults
