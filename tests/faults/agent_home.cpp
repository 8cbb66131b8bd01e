/*
 * Describes the fault tests' home directory: a table of agents with the files each one edits, a
 * way to fill a temporary home with realistic configs, a per-format parse check, and a recursive
 * snapshot of a folder tree. seed_home copies a fixed tree into the home, then writes generated
 * configs and a hand-edited Claude Desktop profile over it. parse_error runs one file's text
 * through the parser chosen by its Reader and returns the parser's message, or nothing when the
 * text parses. snapshot maps each path below a folder to a string with its kind and content, so
 * two snapshots compare as plain maps. agent and app_data look up one entry of the table and the
 * app's data folder.
 */
#include "faults/agent_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "agents/locations.hpp"
#include "formats/json5.hpp"
#include "formats/json_file.hpp"
#include "formats/toml_document.hpp"
#include "formats/yaml_reader.hpp"
#include "lib/utf8.hpp"
#include "support/realistic_configs.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kelvara::test::faults {

namespace fs = std::filesystem;

namespace {

// Ends in a slash, so appending a relative name gives a path under Application Support.
const std::string kSupport = "Library/Application Support/";

// Builds the Claude Desktop profile path from the profile id in the agent locations.
std::string profile_rel() {
    return kSupport + "Claude-3p/configLibrary/" + std::string(agents::claude_desktop::kProfileId) +
           ".json";
}

// A profile from an earlier run that the user has since edited by hand.
const char* kEditedProfile = R"json({
  "inferenceProvider": "gateway",
  "inferenceGatewayBaseUrl": "http://127.0.0.1:15721",
  "inferenceGatewayApiKey": "zvg_old",
  "inferenceModels": [{"name": "claude-opus-4-1"}],
  "note": "edited by hand"
}
)json";

}  // namespace

// The table is built once, on first call, and returned by reference. Each entry gives the agent
// id, its files (home-relative path, reader, role, format label), and the restart message.
const std::vector<AgentFiles>& agent_files() {
    using enum Reader;
    using enum Role;
    // Claude Desktop's profile has the Replaced role, and Gemini's .env is read as Dotenv lines
    // with an empty format label. Every other file is Parsed.
    static const std::vector<AgentFiles> agents = {
        {"claude-code",
         {{".claude/settings.json", Json, Parsed, "JSON"},
          {".claude.json", Json, Onboarding, "JSON"}},
         "Restart Claude Code (or start a new session) to use the new gateway."},
        {"codex",
         {{".codex/config.toml", Toml, Parsed, "TOML"}, {".codex/auth.json", Json, Parsed, "JSON"}},
         "Restart Codex to use the new gateway."},
        {"grok-build",
         {{".grok/config.toml", Toml, Parsed, "TOML"}},
         "Restart Grok Build to use the new gateway."},
        {"opencode",
         {{".config/opencode/opencode.jsonc", Json5, Parsed, "JSON/JSONC"}},
         "Restart OpenCode to use the new gateway."},
        {"openclaw",
         {{".openclaw/openclaw.json", Json5, Parsed, "JSON5"}},
         "Restart OpenClaw (or its gateway) to use the new provider."},
        {"hermes",
         {{".hermes/config.yaml", Yaml, Parsed, "YAML"}},
         "Restart Hermes to use the new provider."},
        {"pi",
         {{".pi/agent/models.json", Json5, Parsed, "JSON/JSON5"},
          {".pi/agent/settings.json", Json5, Parsed, "JSON/JSON5"}},
         "Restart Pi to use the new provider."},
        {"minimax-code",
         {{".minimax/config.yaml", Yaml, Parsed, "YAML"}},
         "Restart MiniMax Code to use the new provider."},
        {"kimi-code",
         {{".kimi-code/config.toml", Toml, Parsed, "TOML"}},
         "Restart Kimi Code to use the new provider."},
        {"oh-my-pi",
         {{".omp/agent/models.yml", Yaml, Parsed, "YAML"},
          {".omp/agent/config.yml", Yaml, Parsed, "YAML"}},
         "Restart Oh My Pi to use the new provider."},
        {"codebuddy",
         {{".codebuddy/models.json", Json, Parsed, "JSON"},
          {".codebuddy/settings.json", Json, Parsed, "JSON"}},
         "Restart CodeBuddy to apply the ZAVO model and skip CodeBuddy's own login prompt."},
        {"claude-desktop",
         {{kSupport + "Claude/claude_desktop_config.json", Json, Parsed, "JSON"},
          {kSupport + "Claude-3p/claude_desktop_config.json", Json, Parsed, "JSON"},
          {profile_rel(), Json, Replaced, "JSON"},
          {kSupport + "Claude-3p/configLibrary/_meta.json", Json, Parsed, "JSON"}},
         "ZAVO Desktop must stay running while Claude Desktop uses the local gateway. Quit and "
         "reopen Claude Desktop."},
        {"gemini-cli",
         {{".gemini/.env", Dotenv, Lines, ""}, {".gemini/settings.json", Json, Parsed, "JSON"}},
         "ZAVO Desktop must stay running while Gemini CLI uses the local gateway. Start a new "
         "Gemini CLI session."},
    };
    return agents;
}

// A linear search of the table. An unknown id throws instead of returning an empty entry, so a
// mistyped id stops the test.
const AgentFiles& agent(std::string_view id) {
    for (const AgentFiles& a : agent_files())
        if (a.id == id) return a;
    throw std::invalid_argument("no such agent in the fault table: " + std::string(id));
}

const std::vector<std::string>& fault_models() {
    // Built once, on first call, like the agent table.
    static const std::vector<std::string> models = {"claude-sonnet-4-5", "gpt-5", "kimi-k2"};
    return models;
}

// Copies the fixed home tree first, then writes the generated files. The generated versions
// therefore replace any copied file at the same path.
void seed_home(const fs::path& home, const fs::path& root) {
    fs::copy(source_dir() / "tests/faults/home", home,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    write_file(home / ".claude/settings.json", claude_settings_json());
    write_file(home / ".claude.json", claude_state_json());
    write_file(home / ".gemini/.env", gemini_dotenv_crlf());
    write_file(home / ".gemini/settings.json", gemini_settings_json());
    write_file(home / (kSupport + "Claude/claude_desktop_config.json"),
               claude_desktop_config_json());
    write_file(home / (kSupport + "Claude-3p/claude_desktop_config.json"),
               claude_desktop_config_json());
    // Seeds the profile with hand-edited content, including a "note" field, rather than content
    // the app would generate.
    write_file(home / profile_rel(), kEditedProfile);
    write_file(home / (kSupport + "Claude-3p/configLibrary/_meta.json"),
               claude_desktop_meta_json());
    // Creates the Claude app bundle folders under root, not under home.
    fs::create_directories(root / "Applications/Claude.app/Contents");
}

// Returns nothing when the text parses and the parser's message when it does not. Only Json strips
// a BOM first, and Dotenv checks only that the text is valid UTF-8.
std::optional<std::string> parse_error(Reader reader, const std::string& text) {
    switch (reader) {
        case Reader::Json: {
            auto value = formats::parse_json(formats::strip_bom(text), "file", "JSON");
            if (!value) return value.error();
            return std::nullopt;
        }
        case Reader::Json5: {
            auto value = formats::parse_json5(text);
            if (!value) return value.error();
            return std::nullopt;
        }
        case Reader::Toml: {
            auto document = formats::TomlDocument::parse(text);
            if (!document) return document.error();
            return std::nullopt;
        }
        case Reader::Yaml: {
            auto value = formats::parse_yaml(text, "file");
            if (!value) return value.error();
            return std::nullopt;
        }
        case Reader::Dotenv:
            if (!is_valid_utf8(text)) return "not valid UTF-8";
            return std::nullopt;
    }
    // Reached only for a Reader value that none of the cases names.
    return "unknown reader";
}

// Keys are paths relative to dir. The skip path and everything below it are left out.
Snapshot snapshot(const fs::path& dir, const fs::path& skip) {
    Snapshot found;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        if (path == skip) {
            // Stops the iterator from entering a skipped folder, so none of its contents are
            // recorded.
            it.disable_recursion_pending();
            continue;
        }
        std::string key = fs::relative(path, dir).string();
        // The link check comes first because is_directory and is_regular_file follow links. A link
        // is recorded by its target text, not by what it points to.
        if (it->is_symlink()) {
            found[key] = "link:" + fs::read_symlink(path).string();
        } else if (it->is_directory()) {
            found[key] = "dir";
        } else if (!it->is_regular_file()) {
            // Sockets, pipes and other special files are recorded by the number of their file type
            // only.
            found[key] = "special:" + std::to_string(static_cast<int>(it->status().type()));
        } else {
            // lstat reads the entry itself, so the mode and size recorded are the entry's own and
            // not those of a link target.
            struct stat info {};
            ::lstat(path.c_str(), &info);
            // Unreadable files are compared by mode and size: the test runs
            // them only when it cannot read them either.
            if (::access(path.c_str(), R_OK) != 0)
                found[key] = "unreadable:" + std::to_string(info.st_mode) + ":" +
                             std::to_string(info.st_size);
            else
                found[key] = "file:" + read_file(path);
        }
    }
    return found;
}

// The app's data folder inside the given home. It is the same path as the one the data directory
// test expects.
fs::path app_data(const fs::path& home) {
    return home / (kSupport + "Kelvara Desktop");
}

}  // namespace kelvara::test::faults
