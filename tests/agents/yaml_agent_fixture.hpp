// Shared by the tests of the YAML agents: a temporary home and macOS root,
// configure through the dispatch, the agent's backups, detection's verdict
// and yaml-cpp for reading results back.
#pragma once

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agents/configure.hpp"
#include "agents/detect.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {

inline constexpr const char* kApiKey = "sk-kv-test-0123";

class YamlAgentTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir root;

    Environment env(std::map<std::string, std::string> vars = {}) const {
        return mac_test_env(home.path(), root.path(), std::move(vars));
    }

    Result<agents::ConfigureResult> configure(const Environment& environment,
                                              const std::string& agent_id,
                                              const std::vector<std::string>& models) const {
        return agents::configure(environment, agent_id, models, kApiKey, 15721, "");
    }

    // Files in the agent's backup folder.
    std::size_t backups(const std::string& agent_id) const {
        std::filesystem::path folder =
            home / "Library/Application Support/Kelvara Desktop/backups" / agent_id;
        std::error_code ec;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    }

    static bool detected_configured(const Environment& environment, const std::string& agent_id) {
        for (const auto& info : agents::detect_all(environment))
            if (info.id == agent_id) return info.configured;
        return false;
    }
};

// The scalar at a path of keys, as yaml-cpp reads it, with whether it was
// quoted ("!") or plain ("?").
struct ReadBack {
    std::string text;
    std::string tag;
};

inline ReadBack scalar_at(const YAML::Node& node, const std::vector<std::string>& keys,
                          std::size_t next = 0) {
    if (next == keys.size())
        return node.IsScalar() ? ReadBack{node.Scalar(), node.Tag()}
                               : ReadBack{"<not a scalar>", ""};
    if (!node.IsMap()) return {"<not a mapping>", ""};
    const YAML::Node child = node[keys[next]];
    if (!child.IsDefined()) return {"<missing>", ""};
    return scalar_at(child, keys, next + 1);
}

inline ReadBack read_back(const std::string& yaml, const std::vector<std::string>& keys) {
    return scalar_at(YAML::Load(yaml), keys);
}

}  // namespace kelvara::test
