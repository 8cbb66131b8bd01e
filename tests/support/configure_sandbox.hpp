// A user's machine for the configurator tests: a temporary home and macOS
// root, an Environment over them, and a look into the backup folders and at
// every file below the home.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_info.hpp"
#include "lib/environment.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {

class ConfigureSandbox {
public:
    explicit ConfigureSandbox(std::map<std::string, std::string> vars = {});

    TempDir home;
    TempDir root;
    Environment env;

    // The application-support folder below the home.
    std::filesystem::path support() const;
    // The backups taken for an agent, oldest first.
    std::vector<std::filesystem::path> backups(std::string_view agent_id) const;
    // Every regular file below the home except the backups, with its bytes.
    std::map<std::string, std::string> files() const;
    // What detection reports for the agent now (an empty id when it is not
    // in the list).
    agents::AgentInfo detected(std::string_view agent_id) const;
};

}  // namespace kelvara::test
