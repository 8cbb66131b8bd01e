// CodeBuddy: models.json lists one custom model entry per chosen model (the
// entries that point at the service from earlier runs go first) and
// settings.json selects the first one and carries the API key in CodeBuddy's
// environment settings. Both are strict JSON (leading byte-order marks
// removed, a blank file counting as {}), both are read and checked before
// either is written, and they are written together.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents::codebuddy {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "codebuddy";

Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models,
                                         std::string_view api_key);

}  // namespace kelvara::agents::codebuddy
