// The three TOML configurators' edits on every file of the TOML corpus, in
// LF and CRLF: the result reads back, a second run changes nothing, and
// every key they do not own holds what it held before.
#include <gtest/gtest.h>

#include <functional>

#include "agents/codex/configurator.hpp"
#include "agents/configurator_checks.hpp"
#include "agents/grok_build/configurator.hpp"
#include "agents/kimi/configurator.hpp"
#include "formats/toml_document.hpp"
#include "support/test_paths.hpp"

namespace kelvara::test {
namespace {

using formats::TomlDocument;

// Runs the Codex, Grok Build and Kimi Code TOML configurators over every file of the TOML corpus,
// in LF and CRLF form. Each Configurator pairs an edit call, whose arguments are fixed, with an
// owns predicate naming the root keys and table children that the edit may change. expect_kept
// skips owned keys and compares every other key with same_toml, reading both texts with
// toml::parse rather than TomlDocument. A second parse, edit and render must give the first render
// byte for byte. A separate fixture checks that the configurators refuse a config path that is a
// folder, and an environment with no home.
struct Configurator {
    const char* name;
    std::function<Status(TomlDocument&)> edit;
    // Whether a key under the root, or under one of the root's tables, is the configurator's.
    std::function<bool(std::string_view table, std::string_view key)> owns;
};

// Matches names such as "kelvara-1" but not "kelvara" itself, which is why the owns predicates
// list "kelvara" separately.
bool kelvara_numbered(std::string_view key) {
    return key.starts_with("kelvara-");
}

// Only the codex and kimi edits take this list; grok-build is given one model name instead.
const std::vector<std::string> kModels = {"gpt-5", "claude-sonnet-4", "o3"};

const Configurator kConfigurators[] = {
    {"codex",
     [](TomlDocument& doc) {
         return agents::codex::edit_config(doc, kModels, "https://service.test/api/v1");
     },
     [](std::string_view table, std::string_view key) {
         // An empty table name means a key directly under the root.
         if (table.empty()) return key == "model" || key == "model_provider";
         if (table == "model_providers") return key == "kelvara";
         // Under profiles only the prefixed names are owned, so every other profile must come
         // through unchanged.
         return table == "profiles" && kelvara_numbered(key);
     }},
    {"grok-build",
     [](TomlDocument& doc) {
         return agents::grok_build::edit_config(doc, "m", "key", "https://service.test/api/v1");
     },
     [](std::string_view table, std::string_view key) {
         // Grok owns no root-level keys, so a root key with an empty table name always falls
         // through to false here.
         return (table == "models" && (key == "default" || key == "session_summary")) ||
                (table == "model" && key == "kelvara");
     }},
    {"kimi-code",
     [](TomlDocument& doc) {
         return agents::kimi::edit_config(doc, kModels, "key", "https://service.test/api/v1", false);
     },
     [](std::string_view table, std::string_view key) {
         if (table.empty()) return key == "default_model";
         if (table == "providers") return key == "kelvara";
         // Under models both the plain "kelvara" entry and the prefixed ones are owned.
         return table == "models" && (key == "kelvara" || kelvara_numbered(key));
     }},
};

// Every key of before that configurator does not own has the same value in after.
void expect_kept(const toml::table& before, const toml::table& after, const Configurator& c,
                 const std::string& where) {
    // An owned root key is skipped whole. For a root table, owned children are skipped and each
    // other child is compared whole, with all its depth.
    for (const auto& [key, node] : before) {
        if (c.owns("", key.str())) continue;
        const toml::node* now = after.get(key.str());
        ASSERT_TRUE(now) << where << ": " << key.str();
        const toml::table* table = node.as_table();
        // When either side is not a table, the node is compared whole. So a table the edit turned
        // into a scalar, or the reverse, fails unless that key is owned.
        if (!table || !now->is_table()) {
            EXPECT_TRUE(formats::same_toml(node, *now)) << where << ": " << key.str();
            continue;
        }
        for (const auto& [child, value] : *table) {
            if (c.owns(key.str(), child.str())) continue;
            // The as_table() result cannot be null here, because is_table() was checked above.
            const toml::node* kept = now->as_table()->get(child.str());
            ASSERT_TRUE(kept) << where << ": " << key.str() << "." << child.str();
            EXPECT_TRUE(formats::same_toml(value, *kept))
                << where << ": " << key.str() << "." << child.str();
        }
    }
}

TEST(TomlConfigurators, EveryCorpusFileSurvivesTwoRuns) {
    for (const auto& entry :
         std::filesystem::directory_iterator(source_dir() / "tests/formats/toml_corpus")) {
        const std::string plain = read_file(entry.path());
        // Each configurator parses the text afresh, so no edit carries over to the next
        // configurator.
        for (const std::string& text : {plain, with_crlf(plain)}) {
            for (const Configurator& c : kConfigurators) {
                const std::string where = entry.path().filename().string() + " / " + c.name;
                auto doc = TomlDocument::parse(text);
                ASSERT_TRUE(doc) << where << ": " << doc.error();
                // Only a refusal whose message contains "must be a table" is accepted, for corpus
                // files where a key the edit needs holds some other kind of value; any other error
                // fails the test.
                if (Status edited = c.edit(*doc); !edited) {
                    EXPECT_NE(edited.error().find("must be a table"), std::string::npos) << where;
                    continue;
                }
                auto once = doc->render();
                ASSERT_TRUE(once) << where << ": " << once.error();
                // Before and after are read by a separate parser, so that TomlDocument's own
                // rendering is not what judges it.
                expect_kept(toml::parse(text), toml::parse(*once), c, where);

                auto again = TomlDocument::parse(*once);
                ASSERT_TRUE(again) << where;
                ASSERT_TRUE(c.edit(*again)) << where;
                auto twice = again->render();
                ASSERT_TRUE(twice) << where;
                // A second run over the first run's output must leave it unchanged.
                EXPECT_EQ(*twice, *once) << where;
            }
        }
    }
}

}  // namespace
}  // namespace kelvara::test

namespace kelvara::test {
namespace {

class TomlConfiguratorErrors : public ConfiguratorTest {};

TEST_F(TomlConfiguratorErrors, NoHomeAndUnreadableFiles) {
    struct Case {
        const char* agent;
        std::filesystem::path file;  // below the home
        const char* no_home;
    };
    const Case cases[] = {
        {"codex", ".codex/config.toml", "cannot resolve home directory"},
        {"grok-build", ".grok/config.toml", "cannot resolve the Grok config directory"},
        {"kimi-code", ".kimi-code/config.toml", "cannot resolve the Kimi Code config directory"},
    };
    for (const Case& c : cases) {
        // A folder where the file should be: the backup before the read
        // fails, and nothing is written.
        std::filesystem::create_directories(home.path() / c.file);
        auto unreadable = configure(c.agent, {"m"});
        ASSERT_FALSE(unreadable) << c.agent;
        // The failure comes from the backup step, before the file is parsed, and it is the same
        // for all three agents.
        EXPECT_EQ(unreadable.error(), "backup read failed: Is a directory (os error 21)");
        // The folder is left in place, which shows nothing was written over it.
        EXPECT_TRUE(std::filesystem::is_directory(home.path() / c.file));

        // A copy of the environment with the home cleared; each agent then reports its own message
        // for the missing config folder.
        Environment homeless = env;
        homeless.home.clear();
        auto result = agents::configure(homeless, c.agent, std::vector<std::string>{"m"}, "k",
                                        agents::kDefaultGatewayPort, "");
        ASSERT_FALSE(result) << c.agent;
        EXPECT_EQ(result.error(), c.no_home);
    }
}

}  // namespace
}  // namespace kelvara::test
