// Claude Code: the settings file's `env` block points the agent at the
// service with the user's key and chosen models, and the state file's
// onboarding flag keeps it from asking for a vendor sign-in first.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::claude_code {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "claude-code";

// Rewrites settings.json's `env`, then marks onboarding as completed in the
// state file; a failure there is only reported inside the message.
ConfigureModels configure_models;

}  // namespace kelvara::agents::claude_code
