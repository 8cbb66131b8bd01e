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

// For the agents that write models.json and settings.json together: a
// starting pair of files and the refusal it gets, "{models}" and
// "{settings}" standing for the two paths.
struct PairRefusal {
    std::string models;
    std::string settings;
    std::string error;
};

// Each pair is refused with its error and both files stay as they were.
inline void expect_pair_refusals(const ConfiguratorSandbox& box, const std::string& agent,
                                 const std::filesystem::path& dir,
                                 const std::vector<PairRefusal>& cases) {
    const std::filesystem::path models = dir / "models.json";
    const std::filesystem::path settings = dir / "settings.json";
    for (const PairRefusal& c : cases) {
        SCOPED_TRACE(c.models + " / " + c.settings);
        write_file(models, c.models);
        write_file(settings, c.settings);
        auto result = box.configure(agent, {"a"});
        ASSERT_FALSE(result);
        std::string expected = c.error;
        for (const auto& [name, path] : {std::pair{std::string("{models}"), models},
                                         std::pair{std::string("{settings}"), settings}}) {
            if (auto at = expected.find(name); at != std::string::npos)
                expected.replace(at, name.size(), path.string());
        }
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(models), c.models);
        EXPECT_EQ(read_file(settings), c.settings);
    }
}

// settings.json is a link to nowhere: it reads as missing, but its write
// fails after models.json was written, which then gets its old bytes back.
inline void expect_failed_settings_write_undoes_models(const ConfiguratorSandbox& box,
                                                       const std::string& agent,
                                                       const std::filesystem::path& dir,
                                                       const std::string& models_before) {
    const std::filesystem::path models = dir / "models.json";
    const std::filesystem::path settings = dir / "settings.json";
    write_file(models, models_before);
    std::filesystem::create_symlink("missing-target", settings);
    auto result = box.configure(agent, {"a"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "resolve symlink " + settings.string() +
                                  " failed: No such file or directory (os error 2)");
    EXPECT_EQ(read_file(models), models_before);
    EXPECT_TRUE(std::filesystem::is_symlink(settings));
}

// A JSON text as the configurators write it: pretty, sorted, one "\n".
inline std::string rendered(const std::string& json_text) {
    return *formats::render_json(Json::parse(json_text));
}

}  // namespace kelvara::test
