// Where each agent keeps its configuration: the agents' own environment
// variables, else their default folders below the home directory.
//
// These are the only source of the agents' paths, for detection and for the
// configurators alike, so that detection probes the very file configuration
// writes. Each operation only computes a path (the few existence tests are
// named) and answers the path or one error text. A relocating variable set
// to an empty value counts as unset; a set value is used unchanged.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

using PathResult = Result<std::filesystem::path>;

namespace claude_code {
// CLAUDE_CONFIG_DIR, else ~/.claude; the settings file is settings.json in it.
PathResult config_dir(const Environment& env);
// CLAUDE_CONFIG_DIR/.claude.json, else ~/.claude.json.
PathResult claude_json_path(const Environment& env);
}  // namespace claude_code

namespace claude_desktop {
// The application's own gateway profile: names the profile file and is the
// library entry's id and "appliedId".
inline constexpr std::string_view kProfileId = "5d0b9c1e-7a3f-4e62-9b8d-2c4f6a1e8d73";
// CLAUDE_USER_DATA_DIR, else the application-support folder "Claude".
PathResult user_data_dir(const Environment& env);
// The application-support folder "Claude-3p" (not moved by CLAUDE_USER_DATA_DIR).
PathResult third_party_dir(const Environment& env);
// third_party_dir/configLibrary.
PathResult library_dir(const Environment& env);
// library_dir/kProfileId.json.
PathResult profile_path(const Environment& env);
// library_dir/_meta.json.
PathResult meta_path(const Environment& env);
}  // namespace claude_desktop

namespace codex {
// CODEX_HOME, else ~/.codex.
PathResult codex_dir(const Environment& env);
}  // namespace codex

namespace gemini_cli {
// ~/.gemini (no variable moves it).
PathResult gemini_dir(const Environment& env);
}  // namespace gemini_cli

namespace grok_build {
// GROK_HOME/config.toml, else ~/.grok/config.toml.
PathResult config_path(const Environment& env);
}  // namespace grok_build

namespace hermes {
// HERMES_HOME/config.yaml, else ~/.hermes/config.yaml.
PathResult config_path(const Environment& env);
}  // namespace hermes

namespace kimi {
// KIMI_CODE_HOME/config.toml, else ~/.kimi-code/config.toml.
PathResult config_path(const Environment& env);
}  // namespace kimi

namespace minimax {
// MINIMAX_DATA_DIR, else MAVIS_DATA_DIR, else ~/.minimax; the file is
// config.yaml in it.
PathResult config_dir(const Environment& env);
}  // namespace minimax

namespace oh_my_pi {
// Whether a trimmed profile name is valid: 1 to 64 bytes, starting with a
// digit or lower-case letter, made of lower-case letters, digits, "-", "."
// and "_", not ending with ".".
bool valid_profile_name(std::string_view name);
// The agent directory: the profile's folder below the base directory when a
// profile is active, else an absolute PI_CODING_AGENT_DIR, else base/agent.
PathResult agent_dir(const Environment& env);
// dir/{stem}.yml when it exists, else dir/{stem}.yaml when it exists, else
// dir/{stem}.yml.
std::filesystem::path yml_or_yaml(const std::filesystem::path& dir, std::string_view stem);
// The models file: yml_or_yaml(agent_dir, "models").
PathResult models_path(const Environment& env);
}  // namespace oh_my_pi

namespace openclaw {
// ~/.openclaw/openclaw.json (no variable moves it).
PathResult config_path(const Environment& env);
}  // namespace openclaw

namespace opencode {
// ~/.config/opencode/opencode.jsonc when it exists, else opencode.json there.
PathResult config_path(const Environment& env);
}  // namespace opencode

namespace pi {
// PI_CODING_AGENT_DIR (which must be absolute), else ~/.pi/agent.
PathResult agent_dir(const Environment& env);
}  // namespace pi

namespace codebuddy {
// CODEBUDDY_CONFIG_DIR, else ~/.codebuddy.
PathResult dir(const Environment& env);
}  // namespace codebuddy

}  // namespace kelvara::agents
