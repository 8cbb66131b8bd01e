// Pi: models.json in the agent directory gets the provider "kelvara" with
// every chosen model, settings.json makes it and the first model the
// defaults. Both are read as JSON5 (plain JSON included), both are read and
// checked before either is written, and they are written together, so that
// both change or neither.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::pi {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "pi";

ConfigureModels configure_models;

}  // namespace kelvara::agents::pi
