// Agent configuration files as real users' machines hold them: several MCP
// servers, hooks, permissions, proxy variables, project history, comments
// and CRLF line ends. Used by the configurator round trips and benchmarks.
#pragma once

#include <cstddef>
#include <string>

namespace kelvara::test {

// ~/.claude/settings.json: permissions, hooks, a status line, plugins and an
// env block with an old API key and proxy variables.
std::string claude_settings_json();

// ~/.claude.json: start-up counters, MCP servers, an OAuth account and one
// entry per project with its prompt history, grown with further projects
// until the text reaches at least min_bytes.
std::string claude_state_json(std::size_t min_bytes = 0);

// ~/.gemini/.env with CRLF line ends, comments, export lines, a Vertex
// switch, a Google API key and unrelated variables.
std::string gemini_dotenv_crlf();

// ~/.gemini/settings.json: theme, MCP servers, an auth block and tools.
std::string gemini_settings_json();

// Claude Desktop's claude_desktop_config.json with MCP servers and
// preferences.
std::string claude_desktop_config_json();

// Claude Desktop's configLibrary/_meta.json with another profile applied.
std::string claude_desktop_meta_json();

}  // namespace kelvara::test
