// The Gemini stream translation: the service's chat-completions event stream
// in, Gemini stream frames out. Synchronous and free of I/O; the stream task
// drives it, reading the service only when no complete event is buffered.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "proxy/sse_cutter.hpp"

namespace kelvara::proxy {

// The byte cap on one buffered event and on one call's joined arguments.
inline constexpr std::size_t kStreamCap = std::size_t{32} << 20;
// The caps on the tool calls one stream assembles, all together: the bytes
// of their names and joined arguments, and how many calls (indexes) there are.
inline constexpr std::size_t kToolCallBytesCap = std::size_t{32} << 20;
inline constexpr std::size_t kToolCallSlotsCap = 256;

struct PendingToolCall {
    std::string name;       // empty until a non-empty name arrives
    std::string arguments;  // every argument piece, concatenated
};

// What one stream remembers between events.
struct StreamState {
    bool event_seen = false;
    bool emitted = false;
    std::optional<Json> last_usage;
    std::optional<std::string> last_finish_reason;
    std::map<std::uint64_t, PendingToolCall> pending_tool_calls;
    std::size_t pending_bytes = 0;  // names and arguments of pending_tool_calls together
};

// "data: " + compact JSON + "\n\n".
std::string frame(const Json& value);

// The frame sent when the stream fails: {"error":{"message":"stream failed: ..."}}.
std::string error_frame(std::string_view error);

// Translates one event (bytes, separator included or not) into frames and
// updates the usage, finish reason and pending tool calls. Fails only when
// the pending tool calls would pass one of their caps.
Result<std::vector<std::string>> process_openai_event(std::string_view event, StreamState& state);

class GeminiStreamTranslation {
public:
    // Takes a piece of the service's body; fails when the bytes not yet cut
    // into events would pass the cap.
    Status append(std::string_view piece);

    // The frames of the next complete buffered event (possibly none), or
    // none when no complete event is buffered; an error ends the stream.
    std::optional<Result<std::vector<std::string>>> next_event_frames();

    // At the end of the service's body: the left-over bytes (one whole
    // answer, or a last event without its blank line), the assembled tool
    // calls, the empty-text frame when nothing was emitted, the final frame.
    Result<std::vector<std::string>> finish();

private:
    SseCutter cutter_{kStreamCap};
    StreamState state_;
};

}  // namespace kelvara::proxy
