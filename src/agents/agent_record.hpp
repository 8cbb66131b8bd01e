// The thirteen agents the application supports, one record each, in the order
// of the agent list. A record holds everything about an agent that is not its
// own configuration edit: its id and name, where its configuration lives, how
// detection finds it, the configurator that configure runs, its programs and
// how the installer installs it. Detection, configure and the installer all
// read these records; the ids are shared with the backup folders and the page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "agents/configure.hpp"
#include "agents/locations.hpp"
#include "agents/programs.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

// One installation probe; the probes of an agent run left to right until one
// succeeds.
enum class InstallProbe {
    LocationExists,        // the resolved directory exists
    LocationParentExists,  // the resolved file's folder exists
    KnownCli,              // the record's `cli` search finds the program
    AppBundle,             // the record's `app` is found
    Programs,              // one of the record's `programs` is on PATH
};

// What makes the probed file count as configured.
enum class ConfiguredTest {
    ServiceHost,     // the probed file mentions the service host
    GatewayAddress,  // the probed file holds the gateway's address
    GatewayProfile,  // the application's Claude Desktop profile is applied
};

// How the installer installs or updates the agent's tool.
struct InstallRule {
    std::string_view name;      // in the installer's messages
    std::string_view npm_args;  // appended after "@latest" in the npm install command
    std::optional<std::string_view> npm_package;
    std::optional<std::string_view> install_script;  // the vendor's HTTPS POSIX install script
    std::optional<std::string_view> update_command;  // the tool's own self-update command
    std::size_t row;                                 // its place in the installer's tool list
};

struct AgentRecord {
    std::string_view id;
    std::string_view name;
    std::string_view kind = "cli";  // or "desktop"
    bool restart_required = true;   // the agent must restart to pick up a new configuration

    // Runs the agent's configurator.
    Result<ConfigureResult> (*configure)(const ConfigureRequest&);
    bool uses_gateway = false;  // configured to go through the local gateway

    // Detection: the location, the file in it that is probed and shown, the
    // installation probes and the configured test.
    PathResult (*location)(const Environment&);
    std::filesystem::path (*probed_file)(const std::filesystem::path& location);
    std::vector<InstallProbe> installed;
    ConfiguredTest configured = ConfiguredTest::ServiceHost;

    // Its programs: the command-line programs that launching and detection
    // look for, in order (none for a desktop application), the search of known
    // install locations that comes before PATH, and its desktop application.
    std::vector<std::string_view> programs = {};
    std::optional<CliTool> cli = std::nullopt;
    std::optional<DesktopApp> app = std::nullopt;
    InstallRule install;

    // A desktop application, opened rather than started in a terminal.
    bool desktop() const { return kind == "desktop"; }
};

// All thirteen, in the order of the agent list.
std::span<const AgentRecord> agent_records();

// The record with exactly this id, or null.
const AgentRecord* find_agent(std::string_view id);

}  // namespace kelvara::agents
