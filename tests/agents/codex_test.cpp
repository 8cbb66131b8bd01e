// Codex: config.toml edited in place (provider, profiles, defaults), auth.json
// switched to the API key, auth.json undone when config.toml cannot be written.
#include <gtest/gtest.h>

#include "agents/codex/configurator.hpp"
#include "agents/configurator_checks.hpp"
#include "support/test_paths.hpp"

namespace kelvara::test {
namespace {

// The provider table written for the service: OpenAI-style auth required, and the responses wire
// API.
const std::string kProviderTable =
    "[model_providers.kelvara]\nname = \"Kelvara\"\nbase_url = \"https://service.test/api/v1\"\n"
    "wire_api = \"responses\"\nrequires_openai_auth = true\n";

// Profiles are numbered from 1 in model order. A repeated model still gets its own number, as
// gpt-5 does at 1 and 3 in RealisticConfigKeepsEverythingItDoesNotOwn.
std::string profile(int n, const std::string& model) {
    return "[profiles.kelvara-" + std::to_string(n) + "]\nmodel = \"" + model +
           "\"\nmodel_provider = \"kelvara\"\n";
}

class Codex : public ConfiguratorTest {
protected:
    std::filesystem::path config() const { return home / ".codex/config.toml"; }
    std::filesystem::path auth() const { return home / ".codex/auth.json"; }
};

TEST_F(Codex, FreshMachineGetsBothFiles) {
    auto result = configure("codex", {"gpt-5", "o3"}, "sk-kv-1");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, "Restart Codex to use the new gateway.");
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_TRUE(result->restart_required);
    // Top-level model_provider and model (the first chosen model) come before the tables, and
    // blank lines separate the provider table and each profile.
    EXPECT_EQ(read_file(config()), "model_provider = \"kelvara\"\nmodel = \"gpt-5\"\n\n" +
                                       kProviderTable + "\n" + profile(1, "gpt-5") + "\n" +
                                       profile(2, "o3"));
    EXPECT_EQ(read_file(auth()),
              "{\n  \"OPENAI_API_KEY\": \"sk-kv-1\",\n  \"auth_mode\": \"apikey\"\n}\n");
    EXPECT_TRUE(detected("codex").configured);
}

TEST_F(Codex, RealisticConfigKeepsEverythingItDoesNotOwn) {
    const std::string user =
        read_file(source_dir() / "tests/formats/toml_corpus/codex_config.toml");
    // The expected file is the user's text with local edits. The default model line changes in
    // place and keeps its trailing comment. model_provider goes after a multi-line string, the
    // provider table after the last existing provider's base_url, and the profiles after the last
    // existing profile.
    std::string expected = replaced(user, "model = \"gpt-5-codex\"   # default model",
                                    "model = \"gpt-5\"   # default model");
    expected = insert_after(expected, "say \"done\".\n\"\"\"\n", "model_provider = \"kelvara\"\n");
    expected =
        insert_after(expected, "base_url = \"http://localhost:11434/v1\"\n", "\n" + kProviderTable);
    expected = insert_after(
        expected, "model_reasoning_effort = \"low\"\n",
        "\n" + profile(1, "gpt-5") + "\n" + profile(2, "o3") + "\n" + profile(3, "gpt-5"));
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "CRLF" : "LF");
        // CRLF input must come back as CRLF, with the same edits.
        write_file(config(), windows ? with_crlf(user) : user);
        auto first = configure("codex", {"gpt-5", "o3", "gpt-5"});
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first->backup_path);
        EXPECT_EQ(read_file(*first->backup_path), windows ? with_crlf(user) : user);
        const std::string once = read_file(config());
        EXPECT_EQ(once, windows ? with_crlf(expected) : expected);

        // Second run: byte-identical, one more backup of each file.
        std::size_t backups_before = backups("codex").size();
        auto second = configure("codex", {"gpt-5", "o3", "gpt-5"});
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(read_file(config()), once);
        // Two more backups per run: one of config.toml and one of auth.json.
        EXPECT_EQ(backups("codex").size(), backups_before + 2);
    }
}

TEST_F(Codex, FewerModelsDropTheHigherProfiles) {
    write_file(config(), "# mine\n[profiles.work]\nmodel = \"o3\"\n");
    ASSERT_TRUE(configure("codex", {"a", "b", "c", "d", "e"}));
    // Five profiles from the first run shrink to two; kelvara-3 to kelvara-5 are removed, and the
    // user's profiles.work and its comment stay.
    auto second = configure("codex", {"x", "y"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_file(config()),
              "model_provider = \"kelvara\"\nmodel = \"x\"\n\n# mine\n[profiles.work]\n"
              "model = \"o3\"\n\n" +
                  profile(1, "x") + "\n" + profile(2, "y") + "\n" + kProviderTable);
}

TEST_F(Codex, ProviderReplacedWholeInPlaceAndOtherEntriesKept) {
    // The old provider table is replaced whole, including its extra key and http_headers subtable.
    // profiles.kelvara has no number and is kept, while the quoted "kelvara-7" is past the model
    // count and is removed.
    write_file(config(),
               "model = \"o3\"\n\n[model_providers.kelvara]\nname = \"old\"\nextra = 1\n\n"
               "[model_providers.kelvara.http_headers]\nX = \"1\"\n\n[profiles.kelvara]\nmodel = "
               "\"mine\"\n"
               "[profiles.\"kelvara-7\"]\nmodel = \"stale\"\n");
    ASSERT_TRUE(configure("codex", {"m"}));
    EXPECT_EQ(read_file(config()),
              "model = \"m\"\nmodel_provider = \"kelvara\"\n\n" + kProviderTable +
                  "\n[profiles.kelvara]\nmodel = \"mine\"\n\n" + profile(1, "m"));
}

TEST_F(Codex, AuthFileSwitchesToTheKeyAndKeepsOtherMembers) {
    // The ChatGPT and other credential fields are dropped, and unknown members such as "keep"
    // survive.
    write_file(auth(), R"({"auth_mode":"chatgpt","tokens":{"id_token":"x"},"last_refresh":"2025",
        "personal_access_token":"p","bedrock_api_key":"b","bedrock_access_keys":{},"keep":1})");
    // Quotes in the key must be escaped in the written JSON.
    ASSERT_TRUE(configure("codex", {"m"}, "sk-\"quoted\""));
    EXPECT_EQ(read_file(auth()),
              "{\n  \"OPENAI_API_KEY\": \"sk-\\\"quoted\\\"\",\n  \"auth_mode\": \"apikey\",\n"
              "  \"keep\": 1\n}\n");
}

TEST_F(Codex, RefusalsLeaveBothFilesAlone) {
    struct Case {
        std::string config;
        std::string auth;
        std::string error;  // {config} and {auth} stand for the paths
    };
    // model_providers given as an inline table or as an array of tables is refused; an empty
    // auth.json is not valid JSON.
    const Case cases[] = {
        {"model = \n", "{}", "{config} is not valid TOML; refusing to overwrite it: "},
        {"model_providers = { kelvara = { name = \"x\" } }\n", "{}",
         "model_providers must be a table"},
        {"[[model_providers]]\nname = \"x\"\n", "{}", "model_providers must be a table"},
        {"profiles = \"none\"\n", "{}", "profiles must be a table"},
        {"", "[1]", "{auth} is not a JSON object"},
        {"", "{\"a\":", "{auth} is not valid JSON; refusing to overwrite it: "},
        {"", "", "{auth} is not valid JSON; refusing to overwrite it: "},
    };
    for (const Case& c : cases) {
        write_file(config(), c.config);
        write_file(auth(), c.auth);
        auto result = configure("codex", {"m"});
        ASSERT_FALSE(result) << c.config;
        std::string error;
        if (c.error.starts_with("{config}"))
            error = config().string() + c.error.substr(8);
        else if (c.error.starts_with("{auth}"))
            error = auth().string() + c.error.substr(6);
        else
            error = c.error;
        EXPECT_TRUE(result.error().starts_with(error)) << result.error();
        EXPECT_EQ(read_file(config()), c.config);
        EXPECT_EQ(read_file(auth()), c.auth);
    }
}

TEST_F(Codex, FailedConfigWriteUndoesTheAuthFile) {
    // config.toml links into a folder that does not exist: it reads as
    // missing, and its write fails after auth.json was written.
    std::filesystem::create_directories(home / ".codex");
    // The link's target folder is missing, so config.toml reads as absent but its write fails
    // after auth.json was written.
    std::filesystem::create_symlink(home / "gone/config.toml", config());

    auto fresh = configure("codex", {"m"});
    ASSERT_FALSE(fresh);
    // The auth.json created in this call is removed again.
    EXPECT_FALSE(std::filesystem::exists(auth()));

    write_file(auth(), "{\"auth_mode\":\"chatgpt\"}");
    auto existing = configure("codex", {"m"});
    ASSERT_FALSE(existing);
    // An auth.json that existed before is restored to its previous bytes.
    EXPECT_EQ(read_file(auth()), "{\"auth_mode\":\"chatgpt\"}");
}

TEST_F(Codex, HomeRelocatedByTheVariable) {
    // Both files follow CODEX_HOME instead of ~/.codex.
    env.vars->set("CODEX_HOME", (home / "elsewhere").string());
    ASSERT_TRUE(configure("codex", {"m"}));
    EXPECT_TRUE(std::filesystem::exists(home / "elsewhere/config.toml"));
    EXPECT_TRUE(std::filesystem::exists(home / "elsewhere/auth.json"));
}

}  // namespace
}  // namespace kelvara::test
