// Grok Build: models.default and [model.kelvara] with its six keys in order,
// the rest of the user's config.toml untouched.
#include <gtest/gtest.h>

#include "agents/configurator_checks.hpp"
#include "agents/grok_build/configurator.hpp"
#include "support/test_paths.hpp"

namespace kelvara::test {
namespace {

// Builds the expected agent table with its six keys in fixed order. The key is pasted in raw, so
// callers pass it already TOML-escaped (see "k\\\\ey" below).
std::string model_table(const std::string& model, const std::string& key = "sk-test-123") {
    return "[model.kelvara]\nmodel = \"" + model +
           "\"\nbase_url = \"https://service.test/api/v1\"\nname = \"Kelvara\"\napi_key = \"" +
           key + "\"\napi_backend = \"responses\"\ncontext_window = 128000\n";
}

class GrokBuild : public ConfiguratorTest {
protected:
    std::filesystem::path config() const { return home / ".grok/config.toml"; }
};

TEST_F(GrokBuild, MissingFileIsCreatedWithTheFirstModelOnly) {
    // Two models are given, but only "grok-code" is written.
    auto result = configure("grok-build", {"grok-code", "other"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "Restart Grok Build to use the new gateway.");
    EXPECT_EQ(result->backup_path, std::nullopt);
    // A new file gets [models] with both keys set to kelvara, then a blank line, then the table.
    EXPECT_EQ(read_file(config()),
              "[models]\ndefault = \"kelvara\"\nsession_summary = \"kelvara\"\n\n" +
                  model_table("grok-code"));
    EXPECT_TRUE(detected("grok-build").configured);
}

TEST_F(GrokBuild, RealisticConfigKeepsEverythingItDoesNotOwn) {
    const std::string user = read_file(source_dir() / "tests/formats/toml_corpus/grok_config.toml");
    // The expected file is the corpus with three edits: default switched in place, session_summary
    // added after fallback, and the table appended after the last line.
    std::string expected =
        replaced(user, "default = \"grok-code-fast-1\"", "default = \"kelvara\"");
    expected = insert_after(expected, "fallback = \"grok-4\"\n", "session_summary = \"kelvara\"\n");
    expected = insert_after(expected, "api_backend = \"chat\"\n", "\n" + model_table("m1"));
    // The same input with CRLF endings must come back with CRLF endings.
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "CRLF" : "LF");
        // Each pass overwrites the file, but backups from the LF pass remain. That is why the
        // count is compared relative to before, not as an absolute.
        write_file(config(), windows ? with_crlf(user) : user);
        auto first = configure("grok-build", {"m1"});
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first->backup_path);
        const std::string once = read_file(config());
        EXPECT_EQ(once, windows ? with_crlf(expected) : expected);
        std::size_t backups_before = backups("grok-build").size();
        ASSERT_TRUE(configure("grok-build", {"m1"}));
        EXPECT_EQ(read_file(config()), once);
        // A no-op second run still takes one more backup.
        EXPECT_EQ(backups("grok-build").size(), backups_before + 1);
    }
}

TEST_F(GrokBuild, OurModelTableIsReplacedWholeAndSiblingsStay) {
    write_file(
        config(),
        "[model.kelvara]\nmodel = \"old\"\nextra = true\n\n[model.kelvara.limits]\nrpm = 5\n\n"
        "[model.mine]\nmodel = \"x\"\n\n[models]\nfallback = \"mine\"\n");
    // The key holds one backslash, and a TOML basic string needs it doubled, hence "k\\\\ey" in
    // the expected text.
    ASSERT_TRUE(configure("grok-build", {"new"}, "k\\ey"));
    // The old table loses its `extra` key and its [model.kelvara.limits] subtable, while
    // [model.mine] stays. The existing [models] gets default and session_summary appended after
    // fallback.
    EXPECT_EQ(read_file(config()), model_table("new", "k\\\\ey") +
                                       "\n[model.mine]\nmodel = \"x\"\n\n[models]\nfallback = "
                                       "\"mine\"\ndefault = \"kelvara\"\n"
                                       "session_summary = \"kelvara\"\n");
}

// Session titles and summaries name our model too; without it the agent
// asks the service for its built-in summary model with the user's key.
TEST_F(GrokBuild, SessionSummaryModelIsOursWhateverTheUserHad) {
    struct Row {
        const char* name;
        std::string before;
        std::string models_table;  // the [models] part after the edit
    };
    const Row rows[] = {
        {"none yet", "[models]\ndefault = \"grok-4\"\n",
         "[models]\ndefault = \"kelvara\"\nsession_summary = \"kelvara\"\n"},
        {"another model, with a comment",
         "[models]\nsession_summary = \"grok-4.6\" # titles\ndefault = \"grok-4\"\n",
         "[models]\nsession_summary = \"kelvara\" # titles\ndefault = \"kelvara\"\n"},
        {"already ours", "[models]\ndefault = \"kelvara\"\nsession_summary = \"kelvara\"\n",
         "[models]\ndefault = \"kelvara\"\nsession_summary = \"kelvara\"\n"},
    };
    for (const Row& row : rows) {
        // An OpenAI-style and a Claude first model: the file is the same but for the model.
        for (const char* model : {"grok-code", "claude-sonnet-4"}) {
            // Each model starts from the row's text again, so no run sees an earlier run's output.
            write_file(config(), row.before);
            ASSERT_TRUE(configure("grok-build", {model})) << row.name;
            const std::string once = read_file(config());
            EXPECT_EQ(once, row.models_table + "\n" + model_table(model)) << row.name;
            ASSERT_TRUE(configure("grok-build", {model})) << row.name;
            EXPECT_EQ(read_file(config()), once) << row.name << ": second run";
            EXPECT_TRUE(detected("grok-build").configured) << row.name;
        }
    }
}

TEST_F(GrokBuild, Refusals) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Inline tables and strings under `models`, and an array of tables or a string under `model`,
    // are all refused. A syntax error is matched by its prefix only.
    const Case cases[] = {
        {"models = { default = \"x\" }\n", "models must be a table"},
        {"models = \"x\"\n", "models must be a table"},
        {"[[model]]\nname = \"x\"\n", "model must be a table"},
        {"model = \"grok-4\"\n", "model must be a table"},
        {"[models\n", config().string() + " is not valid TOML; refusing to overwrite it: "},
    };
    for (const Case& c : cases) {
        write_file(config(), c.text);
        auto result = configure("grok-build", {"m"});
        ASSERT_FALSE(result) << c.text;
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        // After each refusal the file's bytes are unchanged.
        EXPECT_EQ(read_file(config()), c.text);
    }
}

TEST_F(GrokBuild, EmptyHomeVariableCountsAsUnset) {
    // An empty GROK_HOME falls back to home/.grok.
    env.vars->set("GROK_HOME", "");
    ASSERT_TRUE(configure("grok-build", {"m"}));
    EXPECT_TRUE(std::filesystem::exists(config()));
    // A non-empty GROK_HOME is used directly, with config.toml at its root.
    env.vars->set("GROK_HOME", (home / "g").string());
    ASSERT_TRUE(configure("grok-build", {"m"}));
    EXPECT_TRUE(std::filesystem::exists(home / "g/config.toml"));
}

}  // namespace
}  // namespace kelvara::test
