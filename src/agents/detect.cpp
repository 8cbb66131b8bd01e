/*
 * Builds an AgentInfo for each registered agent. detect_one starts from the record's fields and
 * marks the agent installed when any of its install probes succeeds. It then resolves the agent's
 * location and, when that works, reports the probed config file and tests whether it is configured
 * by one of three rules. detect_all widens PATH first so that program lookups see the tools'
 * folders, and turns any exception from one agent into an undetected entry, so one failing probe
 * cannot stop the list.
 */
#include "agents/detect.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "agents/agent_record.hpp"
#include "agents/locations.hpp"
#include "agents/programs.hpp"
#include "lib/file_io.hpp"
#include "lib/json.hpp"
#include "lib/utf8.hpp"
#include "platform/path_augment.hpp"
#include "platform/path_lookup.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;

// The whole file as text, or none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8(const fs::path& path) {
    ReadBytes read = read_bytes(path);
    // Invalid UTF-8 is treated the same as an unreadable file.
    if (read.failed() || !is_valid_utf8(read.bytes)) return std::nullopt;
    return std::move(read.bytes);
}

// The JSON document of a readable UTF-8 file, or a discarded value.
Json read_json(const PathResult& path) {
    if (!path) return Json(Json::value_t::discarded);
    auto text = read_utf8(*path);
    if (!text) return Json(Json::value_t::discarded);
    // With exceptions off, bad JSON parses to a discarded value, which string_member_equals then
    // rejects as not an object.
    return Json::parse(*text, nullptr, false);
}

bool string_member_equals(const Json& doc, const char* key, std::string_view expected) {
    if (!doc.is_object()) return false;
    auto it = doc.find(key);
    // The member must be a string with exactly the expected bytes; a number, null or object member
    // answers false.
    return it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The application's gateway profile is in place and is the applied one. Both
// files are always read.
bool gateway_profile_applied(const Environment& env) {
    bool profile = string_member_equals(read_json(claude_desktop::profile_path(env)),
                                        "inferenceProvider", "gateway");
    bool applied = string_member_equals(read_json(claude_desktop::meta_path(env)), "appliedId",
                                        claude_desktop::kProfileId);
    return profile && applied;
}

bool on_path(const Environment& env, const AgentRecord& agent) {
    for (std::string_view program : agent.programs)
        if (find_on_path(*env.vars, program)) return true;
    return false;
}

bool run_probe(const Environment& env, const AgentRecord& agent, InstallProbe probe,
               const PathResult& location) {
    switch (probe) {
        case InstallProbe::LocationExists:
            // Each probe answers false when what it needs is absent: no resolved location, or no
            // CLI or app named in the record.
            return location && exists_following_links(*location);
        case InstallProbe::LocationParentExists:
            return location && exists_following_links(location->parent_path());
        case InstallProbe::KnownCli:
            return agent.cli && cli_binary(env, *agent.cli).has_value();
        case InstallProbe::AppBundle:
            return agent.app && find_app(env, *agent.app).has_value();
        case InstallProbe::Programs:
            return on_path(env, agent);
    }
    // Reached only for a value outside the enum's listed cases.
    return false;
}

// The record's fields, with nothing found.
AgentInfo undetected(const AgentRecord& agent) {
    AgentInfo info;
    info.id = agent.id;
    info.name = agent.name;
    info.kind = agent.kind;
    info.restart_required = agent.restart_required;
    return info;
}

AgentInfo detect_one(const Environment& env, const AgentRecord& agent) {
    AgentInfo info = undetected(agent);
    PathResult location = agent.location(env);

    // Probes run in the record's order and stop at the first success.
    for (InstallProbe probe : agent.installed) {
        if (run_probe(env, agent, probe, location)) {
            info.installed = true;
            break;
        }
    }
    // An unresolved location leaves config_path unset and configured false, though installed may
    // already be true.
    if (!location) return info;

    fs::path file = agent.probed_file(*location);
    info.config_path = display_path(file);
    switch (agent.configured) {
        case ConfiguredTest::ServiceHost:
            if (auto text = read_utf8(file))
                info.configured = mentions_service_host(*text, env.service_host);
            break;
        case ConfiguredTest::GatewayAddress:
            if (auto text = read_utf8(file)) {
                std::string address = "127.0.0.1:" + std::to_string(env.gateway_port);
                info.configured = text->find(address) != std::string::npos;
            }
            break;
        case ConfiguredTest::GatewayProfile:
            info.configured = gateway_profile_applied(env);
            break;
    }
    return info;
}

}  // namespace

bool mentions_service_host(std::string_view text, std::string_view service_host) {
    // An empty host would be found in every text, so it answers false instead.
    return !service_host.empty() && text.find(service_host) != std::string_view::npos;
}

std::vector<AgentInfo> detect_all(const Environment& env) {
    augment_path(env);
    std::vector<AgentInfo> list;
    for (const AgentRecord& agent : agent_records()) {
        try {
            // Each agent is tried on its own, so an exception affects only that agent's entry.
            list.push_back(detect_one(env, agent));
        } catch (...) {
            // A probe that fails unexpectedly leaves the agent undetected.
            list.push_back(undetected(agent));
        }
    }
    return list;
}

}  // namespace kelvara::agents
