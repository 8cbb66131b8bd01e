/*
 * Gives the variable's value as a path only when it starts with '/'. Unset, empty or relative
 * values all give none.
 */
#include "platform/xdg_dirs.hpp"

#include <string>

namespace kelvara {

std::optional<std::filesystem::path> xdg_dir(const EnvVars& vars, std::string_view name) {
    std::optional<std::string> value = vars.get(std::string(name));
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace kelvara
