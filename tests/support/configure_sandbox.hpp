// A user's machine for the configurator tests: a temporary home and macOS
// root, an Environment over them with the test service host, the configure
// entry called as the command calls it, and a look into the backup folders,
// at what detection reports and at every file below the home.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_info.hpp"
#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {

// The API key configure() writes unless a test names another.
inline constexpr const char* kApiKey = "sk-test-123";

class ConfigureSandbox {
public:
    explicit ConfigureSandbox(std::map<std::string, std::string> vars = {});

    TempDir home;
    TempDir root;
    Environment env;

    // Starts the environment's variables over with exactly these.
    void reset_vars(std::map<std::string, std::string> vars);

    // The configure entry with the default gateway port and no gateway token.
    Result<agents::ConfigureResult> configure(std::string_view agent,
                                              const std::vector<std::string>& models,
                                              std::string_view api_key = kApiKey) const;

    // The application-support folder below the home.
    std::filesystem::path support() const;
    // The backups taken for an agent, oldest first.
    std::vector<std::filesystem::path> backups(std::string_view agent_id) const;
    // Every regular file below the home except the application's data, with
    // its bytes.
    std::map<std::string, std::string> files() const;
    // What detection reports for the agent now (an empty id when it is not
    // in the list).
    agents::AgentInfo detected(std::string_view agent_id) const;
};

// The sandbox as a test fixture.
class ConfiguratorTest : public ::testing::Test, public ConfigureSandbox {};

}  // namespace kelvara::test
