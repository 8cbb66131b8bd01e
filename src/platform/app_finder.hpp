// Finding a desktop application bundle: the Applications folders first,
// then the platform's metadata search by bundle identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace kelvara {

// The bundle's path ("Claude.app", "com.anthropic.claudefordesktop"), or none.
// A platform without an app finder has no application bundles: none.
std::optional<std::filesystem::path> mac_app_target(const Environment& env,
                                                    std::string_view bundle_name,
                                                    std::string_view bundle_id);

}  // namespace kelvara
