// Claude Desktop: the app is switched to its third-party deployment mode and
// pointed at the local gateway through a gateway profile of our own in its
// configuration library, marked as the applied one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents::claude_desktop {

// The agent's id: its backup folder, its record and the page all use it.
inline constexpr std::string_view kAgentId = "claude-desktop";

// Refuses app versions without gateway profiles, then writes both
// claude_desktop_config.json files, the gateway profile and the library
// index as one change.
Result<ConfigureResult> configure_models(const Environment& env,
                                         std::span<const std::string> models, std::uint16_t port,
                                         std::string_view gateway_token);

// Whether the version the app reports (CFBundleShortVersionString) predates
// gateway profiles: major 1 with a minor that is missing, unreadable or
// below 2581. Every other major passes; an unreadable major counts as 0.
bool too_old_for_gateway_profiles(std::string_view version);

// The version the installed app reports, read with PlistBuddy; none when
// the tool cannot be started or does not exit with status 0.
std::optional<std::string> installed_app_version(const Environment& env);

}  // namespace kelvara::agents::claude_desktop
