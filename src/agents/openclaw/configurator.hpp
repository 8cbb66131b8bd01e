// OpenClaw: openclaw.json, read as JSON5, gains the "kelvara" provider under
// models.providers (merged into an existing one) and the first model as the
// agents' default primary model. Written back as plain sorted JSON.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::openclaw {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "openclaw";

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key);

}  // namespace kelvara::agents::openclaw
