// Hermes: a custom provider "kelvara" with all the chosen models in
// config.yaml's custom_providers list, made the default through the root
// model mapping.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::hermes {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "hermes";

// Replaces the first custom provider named "kelvara" in place (or appends
// one) and points model.default, model.provider and model.base_url at it.
ConfigureModels configure_models;

}  // namespace kelvara::agents::hermes
