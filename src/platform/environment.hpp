// Environment: everything a module may know about the world it runs in.
//
// Built once, in the process entry or the headless harness, and handed down;
// no module reads global state on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/env_vars.hpp"
#include "platform/folder_dialog.hpp"
#include "platform/platform.hpp"

namespace kelvara {

struct Environment {
    std::filesystem::path home;
    std::shared_ptr<EnvVars> vars;  // the process environment, PATH included
    std::string service_base_url;   // scheme and host, no trailing slash
    std::string service_host;       // the host of service_base_url, without a port
    std::uint16_t gateway_port = 15721;
    std::shared_ptr<Platform> platform;
    // The Node.js release site (index.json, packages and checksum lists).
    std::string node_dist_url = "https://nodejs.org/dist";
    // The choose-folder dialog; empty: every request answers none.
    FolderDialog folder_dialog;

    // The environment the application runs with: the real home, the process
    // environment, the build-time service URL and the given platform.
    static Environment from_process(std::shared_ptr<Platform> platform);
};

// The host of an absolute URL, without user info or port ("" if none).
std::string host_of_url(const std::string& url);

}  // namespace kelvara
