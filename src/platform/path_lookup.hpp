// The executable lookup on PATH.
//
// Only absolute PATH entries are searched: an empty or relative entry would
// mean the current directory, which is never searched.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/env_vars.hpp"

namespace kelvara {

// The first absolute folder of `path_value`, in order, that holds an
// executable regular file called `program` (symbolic links followed).
std::optional<std::filesystem::path> find_in_path(std::string_view path_value,
                                                  std::string_view program);

// The same, with PATH as the variable cell holds it at this moment.
std::optional<std::filesystem::path> find_on_path(const EnvVars& vars, std::string_view program);

}  // namespace kelvara
