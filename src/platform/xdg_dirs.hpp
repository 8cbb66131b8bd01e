// The XDG base-directory variables, read in this one place.
//
// A value that is empty or not an absolute path is invalid and is treated as
// if the variable were unset, so nothing is ever placed relative to the
// folder the app happened to be started from.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/env_vars.hpp"

namespace kelvara {

// The folder named by an XDG variable ("XDG_DATA_HOME", "XDG_RUNTIME_DIR",
// ...), or none when it is unset, empty or relative.
std::optional<std::filesystem::path> xdg_dir(const EnvVars& vars, std::string_view name);

}  // namespace kelvara
