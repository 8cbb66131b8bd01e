// Gemini CLI: its .env points the agent at the local gateway, with the
// gateway token as its Gemini API key and the chosen model, and its
// settings.json selects API-key authentication.
#pragma once

#include <cstdint>
#include <string_view>

#include "agents/configure.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents::gemini_cli {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "gemini-cli";

// Writes .env, then settings.json, as one change (the first is put back when
// the second cannot be written).
Result<ConfigureResult> configure(const Environment& env, std::string_view model,
                                  std::uint16_t port, std::string_view gateway_token);

}  // namespace kelvara::agents::gemini_cli
