// CodeBuddy: models.json's service entries replaced by one per chosen model,
// availableModels extended, settings.json selecting the first model with the
// key in env; strict JSON after byte-order marks, blank files as {}; both
// files refused or written together; a second run changes nothing but
// backups.
#include <gtest/gtest.h>

#include <optional>

#include "agents/configurator_checks.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// The message every successful CodeBuddy run must return.
constexpr const char* kMessage =
    "Restart CodeBuddy to apply the ZAVO model and skip CodeBuddy's own login prompt.";

// A user's models.json: another vendor's model, an entry from an earlier run,
// a hand-made entry on the service host, and entries that are not ours.
constexpr const char* kUserModels = R"json({
  "models": [
    {
      "id": "deepseek-chat",
      "name": "DeepSeek Chat",
      "vendor": "DeepSeek",
      "apiKey": "sk-ds",
      "maxInputTokens": 64000,
      "maxOutputTokens": 8192,
      "url": "https://api.deepseek.com/v1/chat/completions",
      "supportsToolCall": true,
      "supportsImages": false
    },
    {"id": "old", "name": "old", "vendor": "Kelvara", "apiKey": "sk-old",
     "url": "https://service.test/api/v1/chat/completions"},
    {"id": "handmade", "url": "http://service.test:8080/x"},
    {"id": "no-url"},
    {"id": "numeric-url", "url": 5},
    "stray"
  ],
  "availableModels": ["deepseek-chat", "a"]
}
)json";

// The proxy in env and the permissions must survive; only model and the key in env change, as
// kUserSettingsResult shows.
constexpr const char* kUserSettings = R"json({
  "model": "deepseek-chat",
  "env": {"HTTPS_PROXY": "http://proxy.local:3128"},
  "permissions": {"allow": ["Bash(git status)"]}
}
)json";

// The expected service entry for one model: id and name both equal the model id, with the service
// URL and the test key. Results are compared after rendered(), not as raw text.
std::string entry(const std::string& id) {
    return R"({"id": ")" + id + R"(", "name": ")" + id +
           R"(", "vendor": "Kelvara", "url": "https://service.test/api/v1/chat/completions",
              "apiKey": "sk-test-123"})";
}

// Expected models.json for kUserModels with models a and b. "old" and "handmade" are dropped
// because their url is on the service host, even with another port and path. Entries with no url
// or a numeric url, and the non-object "stray", keep their places. The new entries are appended,
// and availableModels gains only "b" because "a" is already listed.
std::string user_models_result() {
    return R"json({
  "models": [
    {"id": "deepseek-chat", "name": "DeepSeek Chat", "vendor": "DeepSeek", "apiKey": "sk-ds",
     "maxInputTokens": 64000, "maxOutputTokens": 8192,
     "url": "https://api.deepseek.com/v1/chat/completions",
     "supportsToolCall": true, "supportsImages": false},
    {"id": "no-url"},
    {"id": "numeric-url", "url": 5},
    "stray",
    )json" +
           entry("a") + ", " + entry("b") + R"json(
  ],
  "availableModels": ["deepseek-chat", "a", "b"]
})json";
}

// The model is the first chosen id behind the "custom-local:" prefix, and the key is added beside
// the existing proxy variable.
constexpr const char* kUserSettingsResult = R"json({
  "model": "custom-local:a",
  "env": {"HTTPS_PROXY": "http://proxy.local:3128", "CODEBUDDY_API_KEY": "sk-test-123"},
  "permissions": {"allow": ["Bash(git status)"]}
})json";

class CodeBuddy : public ConfiguratorTest {
protected:
    fs::path dir() const { return home / ".codebuddy"; }
    fs::path models_file() const { return dir() / "models.json"; }
    fs::path settings_file() const { return dir() / "settings.json"; }
};

// On a fresh machine there is no backup, and both files are written with keys sorted and two-space
// indent.
TEST_F(CodeBuddy, MissingFilesAreCreated) {
    auto result = configure("codebuddy", {"a"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, kMessage);
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_TRUE(result->restart_required);
    EXPECT_EQ(read_file(models_file()), R"({
  "models": [
    {
      "apiKey": "sk-test-123",
      "id": "a",
      "name": "a",
      "url": "https://service.test/api/v1/chat/completions",
      "vendor": "Kelvara"
    }
  ]
}
)");
    EXPECT_EQ(read_file(settings_file()), R"({
  "env": {
    "CODEBUDDY_API_KEY": "sk-test-123"
  },
  "model": "custom-local:a"
}
)");
    // Detection finds the files it just wrote and reports CodeBuddy as configured.
    EXPECT_TRUE(detected("codebuddy").configured);
}

TEST_F(CodeBuddy, StartingFilesGiveTheirResults) {
    struct Case {
        const char* name;
        std::string models_before;
        std::string models_after;  // JSON of the whole resulting file
    };
    const std::string two = "[" + entry("a") + ", " + entry("b") + "]";
    // Two byte-order marks in a row are both removed, and blank text parses as {}. The non-string
    // 7 in availableModels is kept and "a" is appended once, while a non-array availableModels, or
    // an empty one, is left as it was.
    const Case cases[] = {
        {"a user's file keeps other vendors and what is not ours", kUserModels,
         user_models_result()},
        {"byte-order marks are removed", "\xEF\xBB\xBF\xEF\xBB\xBF{\"models\": []}",
         R"({"models": )" + two + "}"},
        {"white space only is an empty object", " \n\t\r\n", R"({"models": )" + two + "}"},
        {"a byte-order mark then white space", "\xEF\xBB\xBF  \n", R"({"models": )" + two + "}"},
        {"models null becomes the new entries", R"({"models": null, "x": 1})",
         R"({"x": 1, "models": )" + two + "}"},
        {"an empty availableModels stays empty", R"({"availableModels": []})",
         R"({"availableModels": [], "models": )" + two + "}"},
        {"availableModels adds each id once", R"({"availableModels": ["b", 7]})",
         R"({"availableModels": ["b", 7, "a"], "models": )" + two + "}"},
        {"availableModels that is not an array stays", R"({"availableModels": "a"})",
         R"({"availableModels": "a", "models": )" + two + "}"},
    };
    // Each case gets a fresh sandbox so backups and files from earlier cases cannot leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureSandbox box;
        fs::path path = box.home / ".codebuddy/models.json";
        write_file(path, c.models_before);
        write_file(box.home / ".codebuddy/settings.json", kUserSettings);
        auto result = box.configure("codebuddy", {"a", "b"});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(path), rendered(c.models_after));
        EXPECT_EQ(read_file(box.home / ".codebuddy/settings.json"), rendered(kUserSettingsResult));
        ASSERT_TRUE(result->backup_path);
        // The backup holds the original bytes, byte-order marks included, even though the written
        // file drops them.
        EXPECT_EQ(read_file(*result->backup_path), c.models_before);
    }
}

TEST_F(CodeBuddy, SecondRunWithOtherModelsKeepsOnlyItsOwnEntries) {
    write_file(models_file(), kUserModels);
    write_file(settings_file(), kUserSettings);
    ASSERT_TRUE(configure("codebuddy", {"a", "b"}));
    // The second run with only "c" must remove the a and b entries written by the first run.
    ASSERT_TRUE(configure("codebuddy", {"c"}));
    Json models = Json::parse(read_file(models_file()))["models"];
    std::vector<std::string> ids;
    for (const Json& item : models)
        ids.push_back(item.is_object() ? item["id"].get<std::string>() : item.dump());
    EXPECT_EQ(ids, (std::vector<std::string>{"deepseek-chat", "no-url", "numeric-url", "\"stray\"",
                                             "c"}));
    EXPECT_EQ(Json::parse(read_file(settings_file()))["model"], "custom-local:c");
}

TEST_F(CodeBuddy, RefusalOfEitherFileLeavesBoth) {
    // Parsing is strict: a trailing comma or a line comment is refused. A models member that is
    // not an array is refused too, and so is an env in settings that is not an object, null
    // included.
    expect_pair_refusals(
        *this, "codebuddy", dir(),
        {
            {"{\"models\": [],}", "{}",
             "{models} is not valid JSON; refusing to overwrite it: "
             "[json.exception.parse_error.101] "
             "parse error at line 1, column 15: syntax error while parsing object key - unexpected "
             "'}'; expected string literal"},
            {"// comment\n{}", "{}",
             "{models} is not valid JSON; refusing to overwrite it: "
             "[json.exception.parse_error.101] "
             "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
            {"[]", "{}", "{models} must contain a JSON object"},
            {R"({"models": {}})", "{}", "models must be an array"},
            {R"({"models": "a"})", "{}", "models must be an array"},
            {"{}", R"({"env": "KEY=1"})", "CodeBuddy settings env must be an object"},
            {"{}", R"({"env": null})", "CodeBuddy settings env must be an object"},
            {"{}", "{",
             "{settings} is not valid JSON; refusing to overwrite it: "
             "[json.exception.parse_error.101] parse error at line 1, column 2: syntax "
             "error while parsing object key - unexpected end of input; expected string "
             "literal"},
        });
}

TEST_F(CodeBuddy, FailedSettingsWriteUndoesModels) {
    expect_failed_settings_write_undoes_models(*this, "codebuddy", dir(), kUserModels);
}

// After the first run two backups exist, one per file. The second run adds one of each, giving 4,
// while both files stay byte-identical.
TEST_F(CodeBuddy, SecondRunIsByteIdenticalWithOneMoreBackupEach) {
    write_file(models_file(), kUserModels);
    write_file(settings_file(), kUserSettings);
    ASSERT_TRUE(configure("codebuddy", {"a", "b"}));
    std::string models_once = read_file(models_file());
    std::string settings_once = read_file(settings_file());
    EXPECT_EQ(backups("codebuddy").size(), 2u);

    auto again = configure("codebuddy", {"a", "b"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(models_file()), models_once);
    EXPECT_EQ(read_file(settings_file()), settings_once);
    EXPECT_EQ(backups("codebuddy").size(), 4u);
    EXPECT_EQ(read_file(models_file()), rendered(user_models_result()));
    EXPECT_TRUE(detected("codebuddy").configured);
}

TEST_F(CodeBuddy, ConfigDirectoryFromTheEnvironment) {
    TempDir elsewhere;
    // Both files follow the variable, and the default ~/.codebuddy folder is never created.
    env.vars->set("CODEBUDDY_CONFIG_DIR", elsewhere.path().string());
    ASSERT_TRUE(configure("codebuddy", {"a"}));
    EXPECT_TRUE(fs::exists(elsewhere / "models.json"));
    EXPECT_TRUE(fs::exists(elsewhere / "settings.json"));
    EXPECT_FALSE(fs::exists(dir()));
}

}  // namespace
}  // namespace kelvara::test
