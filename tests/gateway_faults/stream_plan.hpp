// One stream of a fault round: which route it takes, what the stub service
// sends and where it breaks off, and how the caller reads it. Plans are drawn
// from a seeded generator, so a run can be repeated from its seed.
#pragma once

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace kelvara::test::gateway_faults {

enum class Route { Anthropic, Gemini };
// How the service's side of the stream ends.
enum class UpstreamEnd { Complete, Reset, Close };
// How the caller reads the answer.
enum class Caller { Normal, Slow, HangUpClose, HangUpReset };

struct StreamPlan {
    std::string id;  // carried as the model name, so the stub finds the plan
    Route route = Route::Anthropic;
    std::vector<std::string> texts;      // one event each
    std::chrono::microseconds pause{0};  // the stub's pause between events
    UpstreamEnd upstream_end = UpstreamEnd::Complete;
    std::size_t cut_at = 0;  // chunked body bytes the stub sends before it breaks off
    Caller caller = Caller::Normal;
    std::size_t hang_up_after = 0;  // answer bytes the caller reads before it hangs up

    // The service's events, the HTTP chunks that carry them (one each, then
    // the final chunk), and those chunks as one body.
    std::vector<std::string> events() const;
    std::vector<std::string> chunks() const;
    std::string chunked_body() const;
    // The request the caller sends to the gateway (Connection: close).
    std::string request(std::uint16_t port, const std::string& token) const;
    // The answer body a caller gets when nothing breaks: the events
    // unchanged for the Anthropic route, the translated frames and the
    // final frame for the Gemini route.
    std::string expected_body() const;
    // The frames of the events wholly sent before the cut (Gemini route).
    std::vector<std::string> frames() const;
    // How many events lie wholly inside the first `bytes` of the chunked body,
    // and how many event bytes do (a part of an event counted).
    std::size_t events_before(std::size_t bytes) const;
    std::size_t event_bytes_before(std::size_t bytes) const;
};

// A normal stream: complete on both sides.
StreamPlan complete_plan(std::string id, Route route, std::mt19937_64& random);

// A stream with faults drawn at random: resets and closes at random points,
// slow readers and callers that hang up.
StreamPlan random_plan(std::string id, std::mt19937_64& random);

const char* route_name(Route route);
const char* upstream_end_name(UpstreamEnd end);
const char* caller_name(Caller caller);

}  // namespace kelvara::test::gateway_faults
