// Finding the agents' programs: the Codex and Claude Code command-line
// programs through their known install locations, then PATH; every other
// tool through PATH alone; the desktop applications by their bundles.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.hpp"

namespace kelvara::agents {

enum class CliTool { Codex, Claude };

// A desktop application, found through the application finder.
struct DesktopApp {
    std::string_view bundle;
    std::string_view bundle_id;
};

inline constexpr std::string_view kClaudeAppBundle = "Claude.app";
inline constexpr std::string_view kClaudeAppBundleId = "com.anthropic.claudefordesktop";
inline constexpr std::string_view kCodexAppBundle = "Codex.app";
inline constexpr std::string_view kCodexAppBundleId = "com.openai.codex";

// Whether a program found on PATH lies inside a desktop installation of the
// tool (an app bundle, a Windows program folder) and so is not its
// command-line program.
bool inside_desktop_install(CliTool tool, const std::filesystem::path& path);

// The Codex command-line program, or none.
std::optional<std::filesystem::path> codex_cli_binary(const Environment& env);

// The Claude Code command-line program, or none.
std::optional<std::filesystem::path> claude_cli_binary(const Environment& env);

// The tool's command-line program from its known install locations, else
// from PATH unless that hit lies inside a desktop install; or none.
std::optional<std::filesystem::path> cli_binary(const Environment& env, CliTool tool);

// The program a tool is launched with: the known-locations search of its
// record where it has one (the program name is then not used), otherwise the
// PATH lookup of `program` after the PATH rewrite.
std::optional<std::filesystem::path> find_launch_binary(const Environment& env,
                                                        std::string_view tool_id,
                                                        std::string_view program);

// The application's bundle, or none.
std::optional<std::filesystem::path> find_app(const Environment& env, const DesktopApp& app);

}  // namespace kelvara::agents
