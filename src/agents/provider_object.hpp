// The provider object that Pi and OpenClaw keep for the service: its address,
// the API key, the wire style that the first model chooses and the models.
// MiniMax Code and Oh My Pi name the wire style with the same words.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "lib/json.hpp"

namespace kelvara::agents {

// "anthropic-messages" for a first model "claude-...", else
// "openai-completions".
std::string_view completions_api(std::span<const std::string> models);

// {"baseUrl": service API URL, "apiKey", "api": completions_api, "models":
// one {"id", "name"} per model, in list order}.
Json provider_object(const Environment& env, std::span<const std::string> models,
                     std::string_view api_key);

}  // namespace kelvara::agents
