// Kimi Code: config.toml gets the provider [providers.kelvara], one model
// table per chosen model under models (kelvara, kelvara-2, kelvara-3, ...)
// and default_model = "kelvara".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configurator.hpp"
#include "formats/toml_document.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::kimi {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "kimi-code";

ConfigureModels configure_models;

// The key of the model table at 1-based position n: "kelvara", then "kelvara-{n}".
std::string model_key(std::size_t n);

// The edits of config.toml.
Status edit_config(formats::TomlDocument& config, std::span<const std::string> models,
                   std::string_view api_key, std::string_view api_url, bool anthropic);

}  // namespace kelvara::agents::kimi
