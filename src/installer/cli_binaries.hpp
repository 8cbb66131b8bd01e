// Finding the tools' command-line programs: the Codex and Claude Code
// programs through their known install locations, then PATH; every other
// tool through PATH alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace kelvara::installer {

enum class CliTool { Codex, Claude };

// Whether a program found on PATH lies inside a desktop installation of the
// tool (an app bundle, a Windows program folder) and so is not its
// command-line program.
bool inside_desktop_install(CliTool tool, const std::filesystem::path& path);

// The Codex command-line program, or none.
std::optional<std::filesystem::path> codex_cli_binary(const Environment& env);

// The Claude Code command-line program, or none.
std::optional<std::filesystem::path> claude_cli_binary(const Environment& env);

// The program a tool is launched with: the two searches above for `codex` and
// `claude-code` (the program name is then not used), otherwise the PATH
// lookup of `program` after the PATH rewrite.
std::optional<std::filesystem::path> find_launch_binary(const Environment& env,
                                                        std::string_view tool_id,
                                                        std::string_view program);

}  // namespace kelvara::installer
