// MiniMax Code: a custom provider "kelvara" with all the chosen models under
// config.yaml's custom_provider, made the default through defaultModel, all
// under the lock that a running MiniMax Code holds on the file.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::minimax {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "minimax-code";

// Stores custom_provider.kelvara (replacing an earlier one in place) and
// sets defaultModel to "custom_provider:kelvara/{first model}".
ConfigureModels configure_models;

}  // namespace kelvara::agents::minimax
