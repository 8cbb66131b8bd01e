// What the configurator suites check alike: the refusals and the undo of the
// agents that write models.json and settings.json together, the JSON text as
// the configurators write it, and edits of expected texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/json_file.hpp"
#include "support/configure_sandbox.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {

// For the agents that write models.json and settings.json together: a
// starting pair of files and the refusal it gets, "{models}" and
// "{settings}" standing for the two paths.
struct PairRefusal {
    std::string models;
    std::string settings;
    std::string error;
};

// Each pair is refused with its error and both files stay as they were.
inline void expect_pair_refusals(const ConfigureSandbox& box, const std::string& agent,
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
inline void expect_failed_settings_write_undoes_models(const ConfigureSandbox& box,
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

// text with addition put right after the one occurrence of anchor.
inline std::string insert_after(std::string text, std::string_view anchor,
                                std::string_view addition) {
    std::size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    EXPECT_EQ(text.find(anchor, at + 1), std::string::npos) << "anchor twice: " << anchor;
    if (at != std::string::npos) text.insert(at + anchor.size(), addition);
    return text;
}

inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace kelvara::test
