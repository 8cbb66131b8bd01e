// The PATH rewrite that every tool lookup starts with: the folders tools
// install into are merged with the user's PATH entries, the whole list is
// sorted by path components and repeats are dropped.
//
// PATH lives in the Environment's variable cell; the rewrite happens under
// its lock, so every reader sees one complete value, old or new.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace kelvara {

// The ten folders below the home directory that tools install into, in order.
std::span<const std::string_view> home_tool_folders();

// The new PATH text for the current value (none: unset), or none when an
// entry contains ":" and the list cannot be joined. `home` empty: unknown,
// and the home folders are left out. `system_folders` come after them.
std::optional<std::string> augmented_path(const std::filesystem::path& home,
                                          std::span<const std::string> system_folders,
                                          const std::optional<std::string>& current);

// Rewrites env.vars' PATH; leaves it unchanged when it cannot be joined.
void augment_path(const Environment& env);

}  // namespace kelvara
