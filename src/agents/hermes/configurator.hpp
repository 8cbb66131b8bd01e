// Hermes: a custom provider "kelvara" with all the chosen models in
// config.yaml's custom_providers list, made the default through the root
// model mapping.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::hermes {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "hermes";

// Replaces the first custom provider named "kelvara" in place (or appends
// one) and points model.default, model.provider and model.base_url at it.
Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key);

}  // namespace kelvara::agents::hermes
