// Pi: models.json in the agent directory gets the provider "kelvara" with
// every chosen model, settings.json makes it and the first model the
// defaults. Both are read as JSON5 (plain JSON included), both are read and
// checked before either is written, and they are written together, so that
// both change or neither.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::pi {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "pi";

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key);

}  // namespace kelvara::agents::pi
