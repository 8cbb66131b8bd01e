// OpenCode: its global configuration (opencode.jsonc, else opencode.json),
// read as JSON5/JSONC, gains the OpenAI-compatible provider "kelvara" with
// every chosen model and the first one as the default model. The provider is
// written in the shape the file already uses: under "providers" when that is
// an object, else under "provider". Written back as plain sorted JSON.
#pragma once

#include <string_view>

#include "agents/configurator.hpp"

namespace kelvara::agents::opencode {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "opencode";

ConfigureModels configure_models;

}  // namespace kelvara::agents::opencode
