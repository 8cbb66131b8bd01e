// The local Node.js and npm: probing their versions, the runtime_status
// answer, and making sure a Node.js 20 or later is present before an npm
// install, or the newer one that a package declares, installing it when
// needed (Homebrew first, then the official package, see node_package).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installer/node_range.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kelvara::installer {

// The program run with "--version" under a generous time-out, or the error
// that kept it from starting.
Result<ProcessOutput> run_version_probe(const Environment& env,
                                        const std::filesystem::path& program);

// The version in a probe's output, when the program exited with status 0
// and printed one.
std::optional<std::string> answered_version(const ProcessOutput& output);

// The version a program prints for "--version" ("v20.11.1" gives
// "20.11.1"), or none when it cannot be started, fails, prints no version or
// does not answer within a generous time.
std::optional<std::string> command_version(const Environment& env,
                                           const std::filesystem::path& program);

// Whether the text is a strict semantic version of at least 20.0.0 (leading
// white space and "v"s ignored).
bool node_ok(const std::optional<std::string>& version);

struct NodeAndNpm {
    std::optional<std::filesystem::path> node;
    std::optional<std::filesystem::path> npm;
    std::optional<std::string> node_version;
};

// Finds node and npm on the rewritten PATH and asks node for its version.
NodeAndNpm node_and_npm(const Environment& env);

struct RuntimeStatus {
    std::optional<std::string> node_version;
    std::optional<std::string> npm_version;
    bool ok = false;
};

// {"nodeVersion","npmVersion","ok"} in field order.
void to_json(OrderedJson& out, const RuntimeStatus& status);

// The runtime_status command. Never fails.
RuntimeStatus runtime_status(const Environment& env);

// The path of npm once a usable Node.js is present, installing Node.js when
// needed; or the error of that install.
Result<std::filesystem::path> ensure_node(const Environment& env);

// Installs Node.js: Homebrew when it is there and enough, else the official
// package. Installs run one at a time.
Status install_node(const Environment& env);

// The Node.js range that the latest version of an npm package declares
// (engines.node), as npm reports it; none when it declares none or npm
// cannot tell.
std::optional<std::string> package_node_range(const Environment& env,
                                              const std::filesystem::path& npm,
                                              std::string_view package);

// The path of npm once the Node.js found satisfies the range that the tool
// needs. Otherwise the routes of install_node for it: Homebrew, then the
// official LTS package when the LTS satisfies the range; where neither can
// bring one, an error that names the range and the version found.
Result<std::filesystem::path> ensure_node_range(const Environment& env, const NodeRange& range,
                                                std::string_view range_text,
                                                std::string_view tool_name);

}  // namespace kelvara::installer
