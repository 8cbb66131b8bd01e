// What the configurator suites share: a temporary home with the Mac
// platform, configure through the entry's dispatch, the backups taken, and
// what detection then reports.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/configure.hpp"
#include "agents/detect.hpp"
#include "backup/data_dir.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {

// Each test gets a fresh temporary home and macOS root, and env_ is built from their paths, so
// every helper below works on that sandbox.
class ConfiguratorTest : public ::testing::Test {
protected:
    Result<agents::ConfigureResult> configure(std::string_view agent,
                                              const std::vector<std::string>& models,
                                              std::string_view api_key = "sk-kv-test") {
        return agents::configure(env_, agent, models, api_key, agents::DEFAULT_GATEWAY_PORT, "");
    }

    // A run that backed nothing up reads as 0: a missing data directory or backup folder returns
    // early, before directory_iterator could throw.
    std::size_t backups(std::string_view agent) const {
        auto dir = backup::data_dir_location(env_);
        if (!dir) return 0;
        std::filesystem::path folder = *dir / "backups" / std::string(agent);
        if (!std::filesystem::exists(folder)) return 0;
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
            ++count;
        return count;
    }

    // Runs full detection and takes the first record with this id; an id detection never reports
    // gives false, the same as an unconfigured agent.
    bool detected_configured(std::string_view id) const {
        for (const agents::AgentInfo& info : agents::detect_all(env_))
            if (info.id == id) return info.configured;
        return false;
    }

    // home_ and root_ are declared before env_, so they are built first and their paths exist when
    // env_'s initializer runs.
    TempDir home_, root_;
    Environment env_ = mac_test_env(home_.path(), root_.path());
};

// text with addition put right after the one occurrence of anchor.
inline std::string insert_after(std::string text, std::string_view anchor,
                                std::string_view addition) {
    // With a missing anchor, at is npos and at + 1 wraps to 0, so the duplicate check searches the
    // whole text, finds nothing, and the text comes back unchanged.
    std::size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    EXPECT_EQ(text.find(anchor, at + 1), std::string::npos) << "anchor twice: " << anchor;
    if (at != std::string::npos) text.insert(at + anchor.size(), addition);
    return text;
}

// Only the first occurrence is replaced, and unlike insert_after a repeated from is not reported.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// "a\nb\n" becomes "a\r\nb\r\n"; an existing "\r\n" would become "\r\r\n".
inline std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace kelvara::test
