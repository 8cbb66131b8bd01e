// The tools the application installs, updates and launches: the install data
// of the agent records, in the installer's own order, and the program names
// that launching looks for.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvara::installer {

struct ToolSpec {
    std::string_view id;        // equal to the agent id
    std::string_view name;      // display name in result messages
    std::string_view npm_args;  // appended after "@latest" in the npm install command
    std::optional<std::string_view> npm_package;
    std::optional<std::string_view> install_script;  // the vendor's HTTPS POSIX install script
    std::optional<std::string_view> update_command;  // the tool's own self-update command
    bool desktop = false;                            // a desktop application installed by hand
};

// All thirteen rows, in table order.
std::span<const ToolSpec> tool_table();

// The row whose id equals `id` exactly, or none.
const ToolSpec* tool_spec(std::string_view id);

// The program names launching looks for, in order; none for an id without
// programs (Claude Desktop, unknown ids).
std::optional<std::vector<std::string_view>> launch_programs(std::string_view id);

}  // namespace kelvara::installer
