// Codex: a model provider of our own and one profile per chosen model in
// config.toml (the provider and the first model become the defaults), and
// the credential file auth.json switched to API-key mode with the user's key.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configurator.hpp"
#include "formats/toml_document.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::codex {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "codex";

// Backs up both files, edits config.toml in place and auth.json as JSON, then
// writes auth.json first and config.toml second; when the second write
// fails, auth.json gets its previous content back (or is deleted).
ConfigureModels configure_models;

// The edits of config.toml: model_provider and model at the root,
// [model_providers.kelvara] replaced whole, the kelvara-N profiles rewritten.
Status edit_config(formats::TomlDocument& config, std::span<const std::string> models,
                   std::string_view api_url);

}  // namespace kelvara::agents::codex
