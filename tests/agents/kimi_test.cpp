// Kimi Code: providers.kelvara, the kelvara model tables, default_model; the
// user's providers, models and other tables untouched.
#include <gtest/gtest.h>

#include "agents/configurator_checks.hpp"
#include "agents/kimi/configurator.hpp"
#include "support/test_paths.hpp"

namespace kelvara::test {
namespace {

// Builds the provider table the tests expect. The type defaults to "openai"; a first model
// "claude-sonnet-4" expects "anthropic", while "Claude-x" still expects "openai", so the case of
// the name matters.
std::string provider_table(const std::string& type = "openai") {
    return "[providers.kelvara]\ntype = \"" + type +
           "\"\nbase_url = \"https://service.test/api/v1\"\napi_key = \"sk-test-123\"\n";
}

// Builds the model table the tests expect for one key. display_name repeats the model name, and
// the sizes and capabilities are fixed, so any model differs only in its key and name.
std::string model_table(const std::string& key, const std::string& model) {
    return "[models." + key + "]\nprovider = \"kelvara\"\nmodel = \"" + model +
           "\"\ndisplay_name = \"" + model +
           "\"\nmax_context_size = 128000\nmax_output_size = 8192\ncapabilities = [\"tool_use\"]\n";
}

// Gives each test the Kimi Code config path under the fixture's home, so writes and reads hit the
// same file that configure("kimi-code", …) edits.
class KimiCode : public ConfiguratorTest {
protected:
    // Recomputed on each call from home, so it follows the fixture's home directory.
    std::filesystem::path config() const { return home / ".kimi-code/config.toml"; }
};

// With no file there is nothing to back up, so backup_path is empty. The first model gets the bare
// key "kelvara" and later ones get "-2", "-3" in order, each table separated by one blank line
// after default_model.
TEST_F(KimiCode, MissingFileGetsProviderModelsAndDefault) {
    auto result = configure("kimi-code", {"a", "b", "c"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "Restart Kimi Code to use the new provider.");
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_EQ(read_file(config()), "default_model = \"kelvara\"\n\n" + provider_table() + "\n" +
                                       model_table("kelvara", "a") + "\n" +
                                       model_table("kelvara-2", "b") + "\n" +
                                       model_table("kelvara-3", "c"));
    // Detection must see the written file as configured, which ties the writer and the detector to
    // the same path and keys.
    EXPECT_TRUE(detected("kimi-code").configured);
}

// The expected text is derived from the user's own file by three edits: default_model is replaced
// in place, the provider table goes after the user's last provider line, and the models go after
// the line that ends their last model table. Every other byte must survive.
TEST_F(KimiCode, RealisticConfigKeepsEverythingItDoesNotOwn) {
    const std::string user = read_file(source_dir() / "tests/formats/toml_corpus/kimi_config.toml");
    std::string expected =
        replaced(user, "default_model = \"moonshot-k2\"", "default_model = \"kelvara\"");
    expected =
        insert_after(expected, "api_key = \"sk-moonshot-example\"\n", "\n" + provider_table());
    expected =
        insert_after(expected, "max_context_size = 131072\n",
                     "\n" + model_table("kelvara", "k1") + "\n" + model_table("kelvara-2", "k2"));
    // The same file is run once with LF and once with CRLF endings, and CRLF input must come back
    // with CRLF throughout.
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "CRLF" : "LF");
        write_file(config(), windows ? with_crlf(user) : user);
        ASSERT_TRUE(configure("kimi-code", {"k1", "k2"}));
        const std::string once = read_file(config());
        EXPECT_EQ(once, windows ? with_crlf(expected) : expected);
        // Running again on the configured file must leave the bytes identical but still adds
        // exactly one backup, because a file existed before the second run.
        std::size_t backups_before = backups("kimi-code").size();
        ASSERT_TRUE(configure("kimi-code", {"k1", "k2"}));
        EXPECT_EQ(read_file(config()), once);
        EXPECT_EQ(backups("kimi-code").size(), backups_before + 1);
    }
}

// Near-miss names test the key filter. kelvarax and my-kelvara are the user's and stay;
// kelvara-custom and kelvara-4 are dropped. The provider table is rewritten whole, so its extra =
// 1 line disappears.
TEST_F(KimiCode, OnlyOurModelKeysAreRemoved) {
    write_file(config(),
               "[providers.kelvara]\ntype = \"openai\"\nextra = 1\n\n[models.kelvarax]\nm = 1\n\n"
               "[models.my-kelvara]\nm = 2\n\n[models.kelvara-custom]\nm = 3\n\n"
               "[models.kelvara-4]\nm = 4\n");
    ASSERT_TRUE(configure("kimi-code", {"claude-sonnet-4", "gpt-5"}));
    EXPECT_EQ(read_file(config()),
              "default_model = \"kelvara\"\n\n" + provider_table("anthropic") +
                  "\n[models.kelvarax]\nm = 1\n\n[models.my-kelvara]\nm = 2\n\n" +
                  model_table("kelvara", "claude-sonnet-4") + "\n" +
                  model_table("kelvara-2", "gpt-5"));
    // Four models, then two: exactly kelvara and kelvara-2 remain.
    ASSERT_TRUE(configure("kimi-code", {"a", "b", "c", "d"}));
    // Going from four models to two must drop kelvara-3 and kelvara-4, so stale numbered keys
    // never linger past the current model count.
    ASSERT_TRUE(configure("kimi-code", {"Claude-x", "claude-y"}));
    const std::string text = read_file(config());
    EXPECT_EQ(text.find("kelvara-3"), std::string::npos);
    // The provider type follows the first model only, so "Claude-x" gives "openai" even though
    // "claude-y" follows it.
    EXPECT_NE(text.find("type = \"openai\""), std::string::npos) << "only the first model decides";
    EXPECT_NE(text.find(model_table("kelvara-2", "claude-y")), std::string::npos);
}

// Each case is refused without touching the file. providers given inline or as an array of tables
// counts as not a table, as does models given as an array. A duplicate key is invalid TOML.
TEST_F(KimiCode, Refusals) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"providers = { kelvara = { type = \"openai\" } }\n", "providers must be a table"},
        {"[[providers]]\nname = \"x\"\n", "providers must be a table"},
        {"models = [\"a\"]\n", "models must be a table"},
        {"a = 1\na = 2\n", config().string() + " is not valid TOML; refusing to overwrite it: "},
    };
    for (const Case& c : cases) {
        write_file(config(), c.text);
        auto result = configure("kimi-code", {"m"});
        ASSERT_FALSE(result) << c.text;
        // starts_with is used because the TOML parser's own message follows the fixed prefix in
        // the invalid-TOML case.
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        EXPECT_EQ(read_file(config()), c.text);
    }
}

// An empty file parses as an empty document rather than an error. Because a file did exist, a
// backup is still made.
TEST_F(KimiCode, EmptyFileIsAnEmptyDocument) {
    write_file(config(), "");
    auto result = configure("kimi-code", {"m"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->backup_path);
    EXPECT_EQ(read_file(config()), "default_model = \"kelvara\"\n\n" + provider_table() + "\n" +
                                       model_table("kelvara", "m"));
}

}  // namespace
}  // namespace kelvara::test
