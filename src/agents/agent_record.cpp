/*
 * Builds a single table with one AgentRecord for each of the thirteen supported agents and serves
 * it through agent_records and find_agent. Each record wraps the agent's configurator in a
 * capture-free lambda that turns the shared ConfigureRequest into that configurator's own
 * parameters. It also pairs a location function with one of the small helpers below, which names
 * the file probed inside that location. The table is built on the first call to records and lasts
 * until the program exits, so every span and pointer handed out stays valid. Table order is the
 * list order, while each install.row separately sets the tool's place in the installer.
 */
#include "agents/agent_record.hpp"

#include "agents/claude_code/configurator.hpp"
#include "agents/claude_desktop/configurator.hpp"
#include "agents/codebuddy/configurator.hpp"
#include "agents/codex/configurator.hpp"
#include "agents/gemini_cli/configurator.hpp"
#include "agents/grok_build/configurator.hpp"
#include "agents/hermes/configurator.hpp"
#include "agents/kimi/configurator.hpp"
#include "agents/minimax/configurator.hpp"
#include "agents/oh_my_pi/configurator.hpp"
#include "agents/openclaw/configurator.hpp"
#include "agents/opencode/configurator.hpp"
#include "agents/pi/configurator.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;

// The npm options that let a package run its own install scripts; the
// package name follows "--allow-scripts=".
#define KELVARA_SCRIPTED_NPM_ARGS(package) \
    " --ignore-scripts=false --include=optional --allow-scripts=" package

// The probed file within an agent's location.
fs::path same(const fs::path& location) {
    // Used by the agents whose location already resolves to a file. Grok Build, OpenCode,
    // OpenClaw, Hermes and Kimi Code pair it with LocationParentExists, so the resolved path is
    // itself the probed file.
    return location;
}
// This helper and the others down to dot_env take a directory location and join a fixed file name
// onto it. Agents probed with LocationExists use them to name the file shown for that folder.
fs::path settings_json(const fs::path& dir) {
    return dir / "settings.json";
}
fs::path config_toml(const fs::path& dir) {
    return dir / "config.toml";
}
fs::path models_json(const fs::path& dir) {
    return dir / "models.json";
}
fs::path config_yaml(const fs::path& dir) {
    return dir / "config.yaml";
}
fs::path models_yml(const fs::path& dir) {
    // Leaves the choice of file name to oh_my_pi::yml_or_yaml, giving it the base name "models"
    // rather than joining a fixed name here.
    return oh_my_pi::yml_or_yaml(dir, "models");
}
fs::path desktop_config(const fs::path& dir) {
    return dir / "claude_desktop_config.json";
}
fs::path dot_env(const fs::path& dir) {
    return dir / ".env";
}

// As a function-local static, the table is built once, on the first call, and C++ makes that first
// construction safe across threads. It is never modified afterwards.
const std::vector<AgentRecord>& records() {
    using enum InstallProbe;
    using enum ConfiguredTest;
    // Designated initializers must follow AgentRecord's member order, and any member left out
    // keeps its default: kind "cli", restart_required true, uses_gateway false, configured
    // ServiceHost, no programs, cli or app. CodeBuddy, for example, sets restart_required between
    // name and configure, which matches that order.
    static const std::vector<AgentRecord> table{
        {
            .id = claude_code::kAgentId,
            .name = "Claude Code",
            .configure =
                [](const ConfigureRequest& r) {  // models, api key
                    // The whole model list is passed on; claude_code::configure_models rejects an
                    // empty list itself. KnownCli runs before any PATH search, so the
                    // CliTool::Claude lookup comes first.
                    return claude_code::configure_models(r.env, r.models, r.api_key);
                },
            .location = claude_code::config_dir,
            .probed_file = settings_json,
            .installed = {LocationExists, KnownCli},
            .programs = {"claude"},
            .cli = CliTool::Claude,
            .install = {"Claude Code", KELVARA_SCRIPTED_NPM_ARGS("@anthropic-ai/claude-code"),
                        "@anthropic-ai/claude-code", "https://claude.ai/install.sh",
                        "claude update", 0},
        },
        {
            .id = codex::kAgentId,
            .name = "Codex",
            .configure =
                [](const ConfigureRequest& r) {  // models, api key
                    // Besides the directory and CLI probes, Codex is also found through its
                    // desktop app bundle. Its npm_args is empty, so npm installs it without the
                    // script-enabling options the macro adds for other agents.
                    return codex::configure_models(r.env, r.models, r.api_key);
                },
            .location = codex::codex_dir,
            .probed_file = config_toml,
            .installed = {LocationExists, KnownCli, AppBundle},
            .programs = {"codex"},
            .cli = CliTool::Codex,
            .app = DesktopApp{kCodexAppBundle, kCodexAppBundleId},
            .install = {"Codex", "", "@openai/codex", "https://chatgpt.com/codex/install.sh",
                        "codex update", 1},
        },
        {
            .id = grok_build::kAgentId,
            .name = "Grok Build",
            .configure =
                [](const ConfigureRequest& r) {  // first model only, api key
                    // Grok Build takes a single model, so only the front of the list is passed and
                    // the rest is dropped. This relies on the request holding at least one model.
                    return grok_build::configure(r.env, r.models.front(), r.api_key);
                },
            .location = grok_build::config_path,
            .probed_file = same,
            .installed = {LocationParentExists, Programs},
            .programs = {"grok"},
            .install = {"Grok Build", KELVARA_SCRIPTED_NPM_ARGS("@xai-official/grok"),
                        "@xai-official/grok", "https://x.ai/cli/install.sh", "grok update", 3},
        },
        {
            .id = opencode::kAgentId,
            .name = "OpenCode",
            .configure =
                [](const ConfigureRequest& r) {
                    return opencode::configure_models(r.env, r.models, r.api_key);
                },
            .location = opencode::config_path,
            .probed_file = same,
            .installed = {LocationParentExists, Programs},
            .programs = {"opencode"},
            .install = {"OpenCode", KELVARA_SCRIPTED_NPM_ARGS("opencode-ai"), "opencode-ai",
                        "https://opencode.ai/install", "opencode upgrade", 4},
        },
        {
            .id = openclaw::kAgentId,
            .name = "OpenClaw",
            .configure =
                [](const ConfigureRequest& r) {
                    // OpenClaw has no install script, so npm is the only install route its rule
                    // gives. Its update command passes --yes.
                    return openclaw::configure_models(r.env, r.models, r.api_key);
                },
            .location = openclaw::config_path,
            .probed_file = same,
            .installed = {LocationParentExists, Programs},
            .programs = {"openclaw"},
            .install = {"OpenClaw", "", "openclaw", std::nullopt, "openclaw update --yes", 5},
        },
        {
            .id = hermes::kAgentId,
            .name = "Hermes Agent",
            .configure =
                [](const ConfigureRequest& r) {
                    // Hermes has no npm package, so its vendor script is the only install route
                    // listed.
                    return hermes::configure_models(r.env, r.models, r.api_key);
                },
            .location = hermes::config_path,
            .probed_file = same,
            .installed = {LocationParentExists, Programs},
            .programs = {"hermes"},
            .install = {"Hermes", "", std::nullopt,
                        "https://raw.githubusercontent.com/NousResearch/hermes-agent/main/scripts/"
                        "install.sh",
                        "hermes update", 6},
        },
        {
            .id = pi::kAgentId,
            .name = "Pi",
            .configure =
                [](const ConfigureRequest& r) {
                    // Pi is found through its agent directory, and models.json inside that
                    // directory is the file probed and shown. Its rule has an npm package but no
                    // install script.
                    return pi::configure_models(r.env, r.models, r.api_key);
                },
            .location = pi::agent_dir,
            .probed_file = models_json,
            .installed = {LocationExists, Programs},
            .programs = {"pi"},
            .install = {"Pi", "", "@earendil-works/pi-coding-agent", std::nullopt, "pi update", 7},
        },
        {
            .id = minimax::kAgentId,
            .name = "MiniMax Code",
            .configure =
                [](const ConfigureRequest& r) {
                    // MiniMax Code is searched for under two program names, "mcode" before
                    // "minimax". Its rule has no update_command, so it offers no self-update.
                    return minimax::configure_models(r.env, r.models, r.api_key);
                },
            .location = minimax::config_dir,
            .probed_file = config_yaml,
            .installed = {LocationExists, Programs},
            .programs = {"mcode", "minimax"},
            .install = {"MiniMax Code", KELVARA_SCRIPTED_NPM_ARGS("@minimax-ai/code"),
                        "@minimax-ai/code", "https://filecdn.minimax.chat/public/install.sh",
                        std::nullopt, 8},
        },
        {
            .id = kimi::kAgentId,
            .name = "Kimi Code",
            .configure =
                [](const ConfigureRequest& r) {  // models, api key
                    return kimi::configure_models(r.env, r.models, r.api_key);
                },
            .location = kimi::config_path,
            .probed_file = same,
            .installed = {LocationParentExists, Programs},
            .programs = {"kimi"},
            .install = {"Kimi Code", "", "@moonshot-ai/kimi-code",
                        "https://code.kimi.com/kimi-code/install.sh", "kimi upgrade --yes", 9},
        },
        {
            .id = oh_my_pi::kAgentId,
            .name = "Oh My Pi",
            .configure =
                [](const ConfigureRequest& r) {
                    return oh_my_pi::configure_models(r.env, r.models, r.api_key);
                },
            .location = oh_my_pi::agent_dir,
            .probed_file = models_yml,
            .installed = {LocationExists, Programs},
            .programs = {"omp"},
            .install =
                {"Oh My Pi", "", std::nullopt,
                 "https://raw.githubusercontent.com/can1357/oh-my-pi/main/scripts/install.sh",
                 "omp update", 10},
        },
        {
            .id = codebuddy::kAgentId,
            .name = "CodeBuddy",
            .restart_required = false,
            .configure =
                [](const ConfigureRequest& r) {
                    // CodeBuddy is the only record here that sets restart_required to false.
                    return codebuddy::configure_models(r.env, r.models, r.api_key);
                },
            .location = codebuddy::dir,
            .probed_file = models_json,
            .installed = {LocationExists, Programs},
            .programs = {"codebuddy"},
            .install = {"CodeBuddy", "", "@tencent-ai/codebuddy-code", std::nullopt,
                        "codebuddy update", 11},
        },
        {
            .id = claude_desktop::kAgentId,
            .name = "Claude Desktop",
            .kind = "desktop",
            .configure =
                [](const ConfigureRequest& r) {  // models, port, gateway token
                    // The desktop record takes the gateway port and token instead of the API key.
                    // Its only installation probe is AppBundle, it has no programs, and configured
                    // uses GatewayProfile. Its install rule has no npm package, script or update
                    // command, so only its row, 12, places it in the installer's list.
                    return claude_desktop::configure_models(r.env, r.models, r.port,
                                                            r.gateway_token);
                },
            .uses_gateway = true,
            .location = claude_desktop::third_party_dir,
            .probed_file = desktop_config,
            .installed = {AppBundle},
            .configured = GatewayProfile,
            .app = DesktopApp{kClaudeAppBundle, kClaudeAppBundleId},
            .install = {"Claude Desktop", "", std::nullopt, std::nullopt, std::nullopt, 12},
        },
        {
            .id = gemini_cli::kAgentId,
            .name = "Gemini CLI",
            .configure =
                [](const ConfigureRequest& r) {  // first model only, port, gateway token
                    // Gemini CLI takes only the first model and talks to the gateway rather than
                    // the service, so configured checks GatewayAddress in .env. It comes last in
                    // the table but has row 2, so the installer lists it third.
                    return gemini_cli::configure(r.env, r.models.front(), r.port, r.gateway_token);
                },
            .uses_gateway = true,
            .location = gemini_cli::gemini_dir,
            .probed_file = dot_env,
            .installed = {LocationExists, Programs},
            .configured = GatewayAddress,
            .programs = {"gemini"},
            .install = {"Gemini CLI", "", "@google/gemini-cli", std::nullopt, std::nullopt, 2},
        },
    };
    return table;
}

#undef KELVARA_SCRIPTED_NPM_ARGS

}  // namespace

// The span views the static vector directly, so it stays valid for the whole run.
std::span<const AgentRecord> agent_records() {
    return records();
}

// A linear, case-sensitive, exact search over the thirteen records that returns the first match.
// The pointer refers into the static table, and an id no record has gives null.
const AgentRecord* find_agent(std::string_view id) {
    for (const AgentRecord& agent : records())
        if (agent.id == id) return &agent;
    return nullptr;
}

}  // namespace kelvara::agents
