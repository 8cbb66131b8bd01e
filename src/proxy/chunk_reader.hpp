// Reads what the stream translation needs from one chat-completions chunk
// in one validating pass, without building the whole document: the usage object, and of the first
// choice its delta's content and tool calls and its finish reason. The
// result is what reading the same fields from the parsed value would give
// (for a key given twice, the last one counts).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace kelvara::proxy {

struct ChunkFields {
    std::optional<Json> usage;                 // "usage", when an object
    std::optional<std::string> content;        // choices[0].delta.content, when a string
    std::optional<Json> tool_calls;            // choices[0].delta.tool_calls, when an array
    std::optional<std::string> finish_reason;  // choices[0].finish_reason, when a string
};

// False when the payload is not one valid JSON value (or nests too deep).
bool read_chunk(std::string_view payload, ChunkFields& out);

}  // namespace kelvara::proxy
