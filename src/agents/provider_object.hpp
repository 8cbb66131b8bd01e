// The provider object that Pi and OpenClaw keep for the service: its address,
// the API key, the wire style that the first model chooses and the models.
// MiniMax Code and Oh My Pi name the wire style with the same words, and
// Hermes and MiniMax Code list the models alike.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formats/yaml_node.hpp"
#include "lib/json.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

// "anthropic-messages" for a first model "claude-...", else
// "openai-completions".
std::string_view completions_api(std::span<const std::string> models);

// {"baseUrl": service API URL, "apiKey", "api": completions_api, "models":
// one {"id", "name"} per model, in list order}.
Json provider_object(const Environment& env, std::span<const std::string> models,
                     std::string_view api_key);

// A YAML mapping with one {name: id} per model id, in list order (a
// repeated id is listed once).
formats::YamlRef yaml_model_names(std::span<const std::string> models);

}  // namespace kelvara::agents
