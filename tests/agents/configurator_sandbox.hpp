// What the configurator tests share: a temporary home and macOS root with the
// test service host, the configure entry called as the command calls it, and
// the backups and detection that a run leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agents/configure.hpp"
#include "agents/detect.hpp"
#include "backup/data_dir.hpp"
#include "formats/json_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {

inline constexpr const char* kApiKey = "sk-test-123";

struct ConfiguratorSandbox {
    TempDir home;
    TempDir root;
    std::map<std::string, std::string> vars;

    Environment env() const { return mac_test_env(home.path(), root.path(), vars); }

    Result<agents::ConfigureResult> configure(const std::string& agent,
                                              const std::vector<std::string>& models) const {
        return agents::configure(env(), agent, models, kApiKey, agents::DEFAULT_GATEWAY_PORT, "");
    }

    // The files in the agent's backup folder.
    std::size_t backups(const std::string& agent) const {
        auto dir = backup::data_dir_location(env());
        std::error_code ec;
        std::size_t count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(*dir / "backups" / agent, ec)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    // What detection reports for the agent.
    bool detected_configured(const std::string& agent) const {
        for (const agents::AgentInfo& info : agents::detect_all(env()))
            if (info.id == agent) return info.configured;
        return false;
    }
};

// A JSON text as the configurators write it: pretty, sorted, one "\n".
inline std::string rendered(const std::string& json_text) {
    return *formats::render_json(Json::parse(json_text));
}

}  // namespace kelvara::test
