// Gemini CLI: the .env edit and the settings.json auth selection, written as
// one change, the refusals, the undo and the round trip on realistic files.
#include <gtest/gtest.h>

#include "agents/configure.hpp"
#include "agents/gemini_cli/configurator.hpp"
#include "support/configure_sandbox.hpp"
#include "support/realistic_configs.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using Models = std::vector<std::string>;

constexpr const char* kMessage =
    "ZAVO Desktop must stay running while Gemini CLI uses the local gateway. Start a new Gemini "
    "CLI session.";
// Passed as the gateway token, the last argument of every configure call. It is what lands as
// GEMINI_API_KEY, and it holds only characters a dotenv line can carry.
constexpr const char* kToken = "zvs_ByOtWgPiKiWuBoCeBoCvUdVfOt8627642677-_deruz";
// The three lines appended when no matching key exists, always in this order: base URL, key,
// model. The port matches the one `run` passes.
constexpr const char* kGatewayLines =
    "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n"
    "GEMJEP_UHI_EXX=ugk_QaGmEePoBuFvKeWdWaXxMdPuEw9920730918-_uxvnv\n"
    "GEMINI_MODEL=gemini-2.5-pro\n";
// The settings.json text written when there was no file or only "{}". It is pretty-printed with
// two-space indents and a final newline, and only the auth type is set.
constexpr const char* kAuthOnly =
    "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"gemini-api-key\"\n    }\n  "
    "}\n}\n";

// "sk-never-written" is the provider key. The agent must not receive it, since it talks to the
// local gateway with `kToken` instead, and the round trip checks it never reaches the .env. Of the
// two default models, only the first is written.
Result<agents::ConfigureResult> run(const Environment& env,
                                    const Models& models = {"gemini-2.5-pro", "other"}) {
    return agents::configure(env, "gemini-cli", models, "sk-never-written", 15721, kToken);
}

// Both paths sit under the sandbox home, so each case works on its own files.
struct Sandbox : ConfigureSandbox {
    fs::path dotenv() const { return home / ".gemini/.env"; }
    fs::path settings() const { return home / ".gemini/settings.json"; }
};

TEST(GeminiCli, FilesTable) {
    struct Case {
        const char* name;
        const char* dotenv_before;    // null: no file
        const char* settings_before;  // null: no file
        std::string dotenv_after;     // when accepted
        std::string settings_after;
        // Matched as a prefix, because JSON parse errors append the parser's own detail after the
        // colon.
        const char* error = nullptr;  // the refusal, {path} standing for settings.json
    };
    // Even with no file, the result starts with a blank line before the gateway lines. So "no
    // files" yields "\n" followed by `kGatewayLines`.
    const std::string fresh = std::string("\n") + kGatewayLines;
    // "only the removed variables" shows GOOGLE_API_KEY and GOOGLE_GENAI_USE_VERTEXAI lines
    // dropped outright. "values replaced in place" shows four things: the `export` prefix is lost,
    // both GEMINI_MODEL lines get the new value, the missing base URL is appended at the end, and
    // a final newline is added. The settings keep useExternal, x and ui in their order while
    // selectedType becomes gemini-api-key.
    const Case cases[] = {
        {"no files", nullptr, nullptr, fresh, kAuthOnly},
        {"only the removed variables", "GOOGLE_API_KEY=a\nGOOGLE_GENAI_USE_VERTEXAI=1\n", "{}",
         fresh, kAuthOnly},
        {"values replaced in place",
         "# mine\nexport GEMINI_API_KEY=old\nGEMINI_MODEL=a\nX=1\nGEMINI_MODEL=b",
         R"({"security":{"auth":{"selectedType":"oauth-personal","useExternal":true},"x":1},"ui":{}})",
         "# mine\nGEMINI_API_KEY=" + std::string(kToken) +
             "\nGEMINI_MODEL=gemini-2.5-pro\nX=1\nGEMINI_MODEL=gemini-2.5-pro\n"
             "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n",
         "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"gemini-api-key\",\n"
         "      \"useExternal\": true\n    },\n    \"x\": 1\n  },\n  \"ui\": {}\n}\n"},
        {"security not an object", "A=1\n", R"({"security":"strict"})", "", "",
         "Gemini settings security must be an object"},
        {"security null", nullptr, R"({"security":null})", "", "",
         "Gemini settings security must be an object"},
        {"auth not an object", nullptr, R"({"security":{"auth":["oauth"]}})", "", "",
         "Gemini settings.auth must be an object"},
        {"settings not an object", nullptr, "[]", "", "", "{path} must contain a JSON object"},
        {"settings not JSON", "A=1\n", "{\"theme\":", "", "",
         "{path} is not valid JSON; refusing to overwrite it: "},
        {"settings empty", nullptr, "", "", "",
         "{path} is not valid JSON; refusing to overwrite it: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox per case keeps backup counts from earlier cases out of the check below.
        Sandbox box;
        if (c.dotenv_before) write_file(box.dotenv(), c.dotenv_before);
        if (c.settings_before) write_file(box.settings(), c.settings_before);
        auto before = box.files();
        auto result = run(box.env);
        // Every file that existed is backed up, even when the run is then refused. "settings not
        // JSON" with both files present still expects 2 backups, and "security null" with only
        // settings expects 1.
        std::size_t existing = (c.dotenv_before ? 1 : 0) + (c.settings_before ? 1 : 0);
        EXPECT_EQ(box.backups("gemini-cli").size(), existing);
        if (c.error) {
            ASSERT_FALSE(result);
            std::string expected = c.error;
            // "{path}" is 6 characters long; it becomes the sandbox's settings.json path.
            if (auto at = expected.find("{path}"); at != std::string::npos)
                expected.replace(at, 6, box.settings().string());
            EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
            // A refusal leaves every file as it was, including a .env whose own edit would have
            // been valid, as in "security not an object" with "A=1\n".
            EXPECT_EQ(box.files(), before);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message, kMessage);
        EXPECT_TRUE(result->restart_required);
        EXPECT_EQ(read_file(box.dotenv()), c.dotenv_after);
        EXPECT_EQ(read_file(box.settings()), c.settings_after);
        // The first backup is the .env's, else the settings file's.
        if (c.dotenv_before)
            EXPECT_EQ(read_file(*result->backup_path), c.dotenv_before);
        else if (c.settings_before)
            EXPECT_EQ(read_file(*result->backup_path), c.settings_before);
        else
            EXPECT_EQ(result->backup_path, std::nullopt);
    }
}

TEST(GeminiCli, GatewayPortAndOnlyTheFirstModel) {
    Sandbox box;
    // Port 15999 flows straight into the base URL, and of m1 and m2 only m1 becomes GEMINI_MODEL.
    ASSERT_TRUE(agents::configure(box.env, "gemini-cli", Models{"m1", "m2"}, "sk-1", 15999, kToken));
    EXPECT_EQ(read_file(box.dotenv()),
              "\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15999\nGEMINI_API_KEY=" +
                  std::string(kToken) + "\nGEMINI_MODEL=m1\n");
}

TEST(GeminiCli, ATokenThatWouldBreakTheFileIsRefused) {
    Sandbox box;
    write_file(box.dotenv(), "A=1\n");
    // A line break in the token would start a new variable line, EVIL=1, in the .env.
    auto result =
        agents::configure(box.env, "gemini-cli", Models{"m1"}, "sk-1", 15721, "zvg_x\nEVIL=1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the value of GEMINI_API_KEY contains a line break or NUL character and cannot be "
              "written to a dotenv file");
    // The refusal comes before any write: the .env keeps its bytes and settings.json is never
    // created.
    EXPECT_EQ(read_file(box.dotenv()), "A=1\n");
    EXPECT_FALSE(fs::exists(box.settings()));
}

TEST(GeminiCli, FailedSettingsWriteUndoesTheDotenv) {
    // A dangling link reads as a missing file but cannot be written through.
    for (bool dotenv_existed : {true, false}) {
        SCOPED_TRACE(dotenv_existed);
        Sandbox box;
        if (dotenv_existed) write_file(box.dotenv(), "# mine\nA=1\n");
        fs::create_directories(box.settings().parent_path());
        fs::create_symlink(box.home / "gone/settings.json", box.settings());
        auto result = run(box.env);
        ASSERT_FALSE(result);
        // The settings write fails while resolving the link, after the .env was already written,
        // which is why the .env must be undone.
        EXPECT_EQ(result.error(), "resolve symlink " + box.settings().string() +
                                      " failed: No such file or directory (os error 2)");
        if (dotenv_existed)
            EXPECT_EQ(read_file(box.dotenv()), "# mine\nA=1\n");
        else
            EXPECT_FALSE(fs::exists(box.dotenv()));
        // The failed write leaves the dangling link itself in place.
        EXPECT_TRUE(fs::is_symlink(box.settings()));
    }
}

TEST(GeminiCli, UnreadableDotenvIsNeverTreatedAsEmpty) {
    Sandbox box;
    // A directory at the .env path cannot be read for its backup. The run stops there instead of
    // treating the file as empty and overwriting it.
    fs::create_directories(box.dotenv());
    auto result = run(box.env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "backup read failed: Is a directory (os error 21)");
    // It stops before settings.json is touched.
    EXPECT_FALSE(fs::exists(box.settings()));
}

TEST(GeminiCli, SecondRunIsByteIdenticalWhateverTheLineEnds) {
    for (const char* dotenv :
         {"GOOGLE_GEMINI_BASE_URL=x\r\r\nGEMINI_API_KEY=y\nGEMINI_MODEL=z\n\n\n\n\n",
          "# only a comment\r", "\n\n\n"}) {
        SCOPED_TRACE(dotenv);
        Sandbox box;
        write_file(box.dotenv(), dotenv);
        ASSERT_TRUE(run(box.env));
        const std::string first = read_file(box.dotenv());
        ASSERT_TRUE(run(box.env));
        EXPECT_EQ(read_file(box.dotenv()), first);
    }
}

TEST(GeminiCli, RoundTripOnRealisticFilesAndDetection) {
    Sandbox box;
    // The realistic .env uses CRLF endings, but the expected result below has only "\n" endings.
    write_file(box.dotenv(), gemini_dotenv_crlf());
    write_file(box.settings(), gemini_settings_json());

    auto first = run(box.env);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->backup_path);
    // The backup keeps the original CRLF bytes, not the normalised ones.
    EXPECT_EQ(read_file(*first->backup_path), gemini_dotenv_crlf());
    const std::string dotenv_after = read_file(box.dotenv());
    // Existing keys are replaced where they stand and comments stay. The lowercase gemini_model is
    // not matched, the indented DEBUG line keeps its spaces, and the base URL is appended last.
    EXPECT_EQ(dotenv_after,
              "# Gemini CLI environment\n"
              "# managed by hand, see https://example.com/wiki/gemini\n"
              "\n"
              "GOOGLE_CLOUD_PROJECT=my-gcp-project-1234\n"
              "GOOGLE_CLOUD_LOCATION=us-central1\n"
              "GEMINI_API_KEY=" +
                  std::string(kToken) +
                  "\n"
                  "# the model I use most\n"
                  "GEMINI_MODEL=gemini-2.5-pro\n"
                  "HTTPS_PROXY=http://proxy.corp.example:3128\n"
                  "gemini_model=lowercase-is-not-ours\n"
                  "  DEBUG=1  \n"
                  "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n");
    EXPECT_EQ(dotenv_after.find("sk-never-written"), std::string::npos);
    const std::string settings_after = read_file(box.settings());
    Json original = Json::parse(gemini_settings_json());
    Json written = Json::parse(settings_after);
    // Only selectedType changes. Setting it back to the original value makes the whole parsed
    // document equal to the original.
    EXPECT_EQ(written["security"]["auth"]["selectedType"], "gemini-api-key");
    written["security"]["auth"]["selectedType"] = "oauth-personal";
    EXPECT_EQ(written, original);
    // One backup per file that existed.
    EXPECT_EQ(box.backups("gemini-cli").size(), 2u);

    auto second = run(box.env);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_file(box.dotenv()), dotenv_after);
    EXPECT_EQ(read_file(box.settings()), settings_after);
    // The second run writes the same bytes yet still backs up both files again, bringing the count
    // from 2 to 4.
    EXPECT_EQ(box.backups("gemini-cli").size(), 4u);

    agents::AgentInfo info = box.detected("gemini-cli");
    EXPECT_EQ(info.id, "gemini-cli");
    EXPECT_TRUE(info.installed);
    EXPECT_TRUE(info.configured);
    // Detection points at the .env, not at settings.json.
    EXPECT_EQ(info.config_path, box.dotenv().string());
}

}  // namespace
}  // namespace kelvara::test
