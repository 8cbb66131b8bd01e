#include "agents/detect.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "agents/locations.hpp"
#include "agents/registry.hpp"
#include "lib/file_io.hpp"
#include "lib/utf8.hpp"
#include "platform/app_finder.hpp"
#include "installer/cli_binaries.hpp"
#include "platform/path_augment.hpp"
#include "platform/path_lookup.hpp"
#include "installer/tool_table.hpp"
#include "lib/json.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;

// One installation probe; the probes of an agent run left to right until one
// succeeds.
enum class Check {
    LocationExists,        // the resolved directory exists
    LocationParentExists,  // the resolved file's folder exists
    ClaudeCli,
    CodexCli,
    CodexApp,
    ClaudeApp,
    Program,  // `program` found on PATH
};

struct Probe {
    Check check;
    std::string_view program = {};
};

enum class Test {
    ServiceHost,     // the probed file mentions the service host
    GatewayAddress,  // the probed file holds the gateway's address
    GatewayProfile,  // the application's Claude Desktop profile is applied
};

struct Row {
    std::string_view id;
    PathResult (*location)(const Environment&);
    fs::path (*probed_file)(const fs::path& location);
    std::vector<Probe> installed;
    Test test = Test::ServiceHost;
};

fs::path same(const fs::path& location) {
    return location;
}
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
    return oh_my_pi::yml_or_yaml(dir, "models");
}
fs::path desktop_config(const fs::path& dir) {
    return dir / "claude_desktop_config.json";
}
fs::path dot_env(const fs::path& dir) {
    return dir / ".env";
}

const std::vector<Row>& rows() {
    using enum Check;
    static const std::vector<Row> table{
        {"claude-code", claude_code::config_dir, settings_json, {{LocationExists}, {ClaudeCli}}},
        {"codex", codex::codex_dir, config_toml, {{LocationExists}, {CodexCli}, {CodexApp}}},
        {"grok-build", grok_build::config_path, same, {{LocationParentExists}, {Program, "grok"}}},
        {"opencode", opencode::config_path, same, {{LocationParentExists}, {Program, "opencode"}}},
        {"openclaw", openclaw::config_path, same, {{LocationParentExists}, {Program, "openclaw"}}},
        {"hermes", hermes::config_path, same, {{LocationParentExists}, {Program, "hermes"}}},
        {"pi", pi::agent_dir, models_json, {{LocationExists}, {Program, "pi"}}},
        {"minimax-code",
         minimax::config_dir,
         config_yaml,
         {{LocationExists}, {Program, "mcode"}, {Program, "minimax"}}},
        {"kimi-code", kimi::config_path, same, {{LocationParentExists}, {Program, "kimi"}}},
        {"oh-my-pi", oh_my_pi::agent_dir, models_yml, {{LocationExists}, {Program, "omp"}}},
        {"codebuddy", codebuddy::dir, models_json, {{LocationExists}, {Program, "codebuddy"}}},
        {"claude-desktop",
         claude_desktop::third_party_dir,
         desktop_config,
         {{ClaudeApp}},
         Test::GatewayProfile},
        {"gemini-cli",
         gemini_cli::gemini_dir,
         dot_env,
         {{LocationExists}, {Program, "gemini"}},
         Test::GatewayAddress},
    };
    return table;
}

const Row* row_for(std::string_view id) {
    for (const Row& row : rows())
        if (row.id == id) return &row;
    return nullptr;
}

// The whole file as text, or none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8(const fs::path& path) {
    ReadBytes read = read_bytes(path);
    if (read.failed() || !is_valid_utf8(read.bytes)) return std::nullopt;
    return std::move(read.bytes);
}

// The JSON document of a readable UTF-8 file, or a discarded value.
Json read_json(const PathResult& path) {
    if (!path) return Json(Json::value_t::discarded);
    auto text = read_utf8(*path);
    if (!text) return Json(Json::value_t::discarded);
    return Json::parse(*text, nullptr, false);
}

bool string_member_equals(const Json& doc, const char* key, std::string_view expected) {
    if (!doc.is_object()) return false;
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The application's gateway profile is in place and is the applied one. Both
// files are always read.
bool gateway_profile_applied(const Environment& env) {
    bool profile = string_member_equals(read_json(claude_desktop::profile_path(env)),
                                        "inferenceProvider", "gateway");
    bool applied = string_member_equals(read_json(claude_desktop::meta_path(env)), "appliedId",
                                        claude_desktop::PROFILE_ID);
    return profile && applied;
}

bool run_probe(const Environment& env, const Probe& probe, const PathResult& location) {
    switch (probe.check) {
        case Check::LocationExists:
            return location && exists_following_links(*location);
        case Check::LocationParentExists:
            return location && exists_following_links(location->parent_path());
        case Check::ClaudeCli:
            return installer::claude_cli_binary(env).has_value();
        case Check::CodexCli:
            return installer::codex_cli_binary(env).has_value();
        case Check::CodexApp:
            return mac_app_target(env, installer::kCodexAppBundle,
                                             installer::kCodexAppBundleId)
                .has_value();
        case Check::ClaudeApp:
            return mac_app_target(env, installer::kClaudeAppBundle,
                                             installer::kClaudeAppBundleId)
                .has_value();
        case Check::Program:
            return find_on_path(*env.vars, probe.program).has_value();
    }
    return false;
}

// The registry's fields, with nothing found.
AgentInfo undetected(const AgentEntry& agent) {
    AgentInfo info;
    info.id = agent.id;
    info.name = agent.name;
    info.kind = agent.kind;
    info.restart_required = agent.restart_required;
    return info;
}

AgentInfo detect_one(const Environment& env, const AgentEntry& agent, const Row& row) {
    AgentInfo info = undetected(agent);
    PathResult location = row.location(env);

    for (const Probe& probe : row.installed) {
        if (run_probe(env, probe, location)) {
            info.installed = true;
            break;
        }
    }
    if (!location) return info;

    fs::path file = row.probed_file(*location);
    info.config_path = display_path(file);
    switch (row.test) {
        case Test::ServiceHost:
            if (auto text = read_utf8(file))
                info.configured = mentions_service_host(*text, env.service_host);
            break;
        case Test::GatewayAddress:
            if (auto text = read_utf8(file)) {
                std::string address = "127.0.0.1:" + std::to_string(env.gateway_port);
                info.configured = text->find(address) != std::string::npos;
            }
            break;
        case Test::GatewayProfile:
            info.configured = gateway_profile_applied(env);
            break;
    }
    return info;
}

}  // namespace

bool mentions_service_host(std::string_view text, std::string_view service_host) {
    return !service_host.empty() && text.find(service_host) != std::string_view::npos;
}

std::vector<AgentInfo> detect_all(const Environment& env) {
    augment_path(env);
    std::vector<AgentInfo> list;
    for (const AgentEntry& agent : agent_registry()) {
        const Row* row = row_for(agent.id);
        try {
            if (row) {
                list.push_back(detect_one(env, agent, *row));
                continue;
            }
        } catch (...) {
            // A probe that fails unexpectedly leaves the agent undetected.
        }
        list.push_back(undetected(agent));
    }
    return list;
}

}  // namespace kelvara::agents
