// CodeBuddy: models.json lists one custom model entry per chosen model (the
// entries that point at the service from earlier runs go first) and
// settings.json selects the first one and carries the API key in CodeBuddy's
// environment settings. Both are strict JSON (leading byte-order marks
// removed, a blank file counting as {}), both are read and checked before
// either is written, and they are written together.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::codebuddy {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "codebuddy";

ConfigureModels configure_models;

}  // namespace kelvara::agents::codebuddy
