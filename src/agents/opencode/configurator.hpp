// OpenCode: its global configuration (opencode.jsonc, else opencode.json),
// read as JSON5/JSONC, gains the OpenAI-compatible provider "kelvara" with
// every chosen model and the first one as the default model. The provider is
// written in the shape the file already uses: under "providers" when that is
// an object, else under "provider". Written back as plain sorted JSON.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::opencode {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "opencode";

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key);

}  // namespace kelvara::agents::opencode
