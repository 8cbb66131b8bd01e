// OpenClaw: openclaw.json, read as JSON5, gains the "kelvara" provider under
// models.providers (merged into an existing one) and the first model as the
// agents' default primary model. Written back as plain sorted JSON.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::openclaw {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "openclaw";

ConfigureModels configure_models;

}  // namespace kelvara::agents::openclaw
