// Installing a missing tool or updating an installed one: the tool's own
// update command, the vendor's install script, then a global npm install
// once Node.js 20 or later, and the newer one the package may declare, is
// present. An install is done only when the installed tool answers its
// version. Claude Desktop cannot be installed from here: its download page
// is opened instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "installer/tool_table.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::installer {

// The vendor's Claude Desktop download page.
inline constexpr std::string_view kClaudeDesktopDownloadUrl = "https://claude.ai/download";

// The answer of install_agent, launch_agent and launch_codex_desktop.
struct InstallResult {
    bool ok = true;
    std::string message;
};

// {"ok","message"} in field order.
void to_json(OrderedJson& out, const InstallResult& result);

// The shell command that fetches the vendor's script into a new temporary
// file, runs it with bash, removes the file and passes the script's exit
// status on; none for a row without a script.
std::optional<std::string> installer_script(const ToolSpec& tool);

// "{npm} install -g {package}@latest{args}", the npm path shell-quoted.
std::string npm_install_command(const std::filesystem::path& npm, const ToolSpec& tool);

// The installed tool answers "--version" (the first of its launch programs
// that is found); otherwise an error that says why, with the last lines the
// program printed.
Status tool_starts(const Environment& env, const ToolSpec& tool);

// The install_agent command.
Result<InstallResult> install_or_update(const Environment& env, const std::string& agent_id);

}  // namespace kelvara::installer
