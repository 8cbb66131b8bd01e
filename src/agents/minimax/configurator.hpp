// MiniMax Code: a custom provider "kelvara" with all the chosen models under
// config.yaml's custom_provider, made the default through defaultModel, all
// under the lock that a running MiniMax Code holds on the file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::minimax {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "minimax-code";

// Stores custom_provider.kelvara (replacing an earlier one in place) and
// sets defaultModel to "custom_provider:kelvara/{first model}".
Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key);

}  // namespace kelvara::agents::minimax
