// Conversions between the Gemini API and the service's chat completions:
// the request body, whole answers, token usage and the local token estimate.
// Pure functions on JSON values; missing or mistyped fields are skipped or
// defaulted, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace kelvara::proxy {

inline constexpr std::string_view kGenerateContent = "generateContent";
inline constexpr std::string_view kStreamGenerateContent = "streamGenerateContent";
inline constexpr std::string_view kCountTokens = "countTokens";

struct GeminiAction {
    std::string model;   // may be empty; used unchanged
    std::string method;  // never contains a colon
};

// Splits "{model}:{method}" at the last colon (model ids may hold colons,
// method names never do); none when there is no colon.
std::optional<GeminiAction> split_action(std::string_view action);

// The local token estimate: max(1, (n + 3) / 4), n being the number of
// Unicode scalar values of the body written compactly with sorted keys.
std::int64_t count_tokens(const Json& body);

// The chat-completions request for a Gemini request body (without "stream").
Json gemini_to_openai(const Json& body, const std::string& model);

// The Gemini answer for a whole chat-completions answer.
Json openai_to_gemini(const Json& answer);

// {candidatesTokenCount, promptTokenCount, totalTokenCount} of a
// chat-completions "usage" value (null pointer: none); the total saturates.
Json usage_metadata(const Json* usage);

// Lower-cases (full Unicode) every string "type" member at every depth.
void lower_schema_types(Json& value);

// The "text" strings of a Gemini parts array, in order.
std::vector<std::string> parts_text(const Json& parts);

// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(const std::string& text);

}  // namespace kelvara::proxy
