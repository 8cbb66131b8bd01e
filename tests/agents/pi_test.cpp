// Pi: models.json and settings.json in the agent directory, both read as
// JSON5 and written together; refusals of either leave both alone; a failed
// second write undoes the first; a second run changes nothing but backups.
#include <gtest/gtest.h>

#include <optional>

#include "agents/configurator_checks.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// Every successful Pi run is expected to return this message.
constexpr const char* kMessage = "Restart Pi to use the new provider.";

// A user's models.json with a local provider and an older "kelvara" entry,
// and settings.json with the user's own preferences; models.json is written
// in JSON5 with a comment and trailing commas.
constexpr const char* kUserModels = R"json({
  // local models
  "providers": {
    "ollama": {
      "baseUrl": "http://localhost:11434/v1",
      "api": "openai-completions",
      "apiKey": "ollama",
      "models": [
        { "id": "llama-3.1-8b", "contextWindow": 128000, "maxTokens": 32000 },
      ],
    },
    "kelvara": { "baseUrl": "https://old.example/api", "headers": { "x": "y" } },
  },
}
)json";

constexpr const char* kUserSettings = R"json({
  "defaultProvider": "anthropic",
  "defaultModel": "claude-sonnet-4-5",
  "defaultThinkingLevel": "medium",
  "theme": "dark",
  "enabledModels": ["claude-*", "gpt-5*"],
  "packages": ["pi-skills"]
}
)json";

// The first model is claude-x, so the style is anthropic-messages and baseUrl ends at /api. The
// old kelvara entry is replaced whole, so its headers disappear. The ollama provider is kept as it
// was.
constexpr const char* kResultModels = R"json({
  "providers": {
    "ollama": {
      "baseUrl": "http://localhost:11434/v1", "api": "openai-completions", "apiKey": "ollama",
      "models": [{"id": "llama-3.1-8b", "contextWindow": 128000, "maxTokens": 32000}]
    },
    "kelvara": {
      "baseUrl": "https://service.test/api", "apiKey": "sk-test-123",
      "api": "anthropic-messages",
      "models": [{"id": "claude-x", "name": "claude-x"}, {"id": "gpt-5", "name": "gpt-5"}]
    }
  }
})json";

// Only defaultProvider and defaultModel change, with defaultModel set to the first model. The
// other settings keep their values and order.
constexpr const char* kResultSettings = R"json({
  "defaultProvider": "kelvara",
  "defaultModel": "claude-x",
  "defaultThinkingLevel": "medium",
  "theme": "dark",
  "enabledModels": ["claude-*", "gpt-5*"],
  "packages": ["pi-skills"]
})json";

class Pi : public ConfiguratorTest {
protected:
    // This is the default agent directory, used when PI_CODING_AGENT_DIR is unset or empty.
    fs::path dir() const { return home / ".pi/agent"; }
    fs::path models_file() const { return dir() / "models.json"; }
    fs::path settings_file() const { return dir() / "settings.json"; }
};

// A missing agent directory is created with both files and no backup. The settings file holds only
// the two default keys.
TEST_F(Pi, MissingDirectoryGetsBothFiles) {
    auto result = configure("pi", {"gpt-5"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, kMessage);
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_EQ(read_file(models_file()), R"({
  "providers": {
    "kelvara": {
      "api": "openai-completions",
      "apiKey": "sk-test-123",
      "baseUrl": "https://service.test/api/v1",
      "models": [
        {
          "id": "gpt-5",
          "name": "gpt-5"
        }
      ]
    }
  }
}
)");
    EXPECT_EQ(read_file(settings_file()), R"({
  "defaultModel": "gpt-5",
  "defaultProvider": "kelvara"
}
)");
    EXPECT_TRUE(detected("pi").configured);
}

// Pi's Anthropic client appends "/v1/messages" to baseUrl itself, its
// OpenAI-style client only "/chat/completions": the base differs by style.
TEST_F(Pi, BaseUrlFollowsTheApiStyleAndASecondRunChangesNothing) {
    struct Row {
        std::vector<std::string> models;
        const char* api;
        const char* base_url;
    };
    // Only the first model decides the style: claude-x before gpt-5 gives Anthropic, and gpt-5
    // before claude-x gives OpenAI. Claude-x with a capital C stays OpenAI, so the match is
    // case-sensitive.
    const Row rows[] = {
        {{"claude-x"}, "anthropic-messages", "https://service.test/api"},
        {{"claude-x", "gpt-5"}, "anthropic-messages", "https://service.test/api"},
        {{"gpt-5", "claude-x"}, "openai-completions", "https://service.test/api/v1"},
        {{"Claude-x"}, "openai-completions", "https://service.test/api/v1"},
    };
    // Each row starts from an empty directory and is configured twice. The expected text is built
    // with the exact indentation written, so the second run must reproduce it byte for byte.
    for (const Row& row : rows) {
        fs::remove_all(dir());
        std::string listed;
        for (const std::string& id : row.models) {
            if (!listed.empty()) listed += ",\n";
            listed += "        {\n          \"id\": \"" + id + "\",\n          \"name\": \"" + id +
                      "\"\n        }";
        }
        // clang-format off
        const std::string expected = R"({
  "providers": {
    "kelvara": {
      "api": ")" + std::string(row.api) + R"(",
      "apiKey": "sk-test-123",
      "baseUrl": ")" + row.base_url + R"(",
      "models": [
)" + listed + R"(
      ]
    }
  }
}
)";
        // clang-format on
        ASSERT_TRUE(configure("pi", row.models)) << row.models.front();
        EXPECT_EQ(read_file(models_file()), expected) << row.models.front();
        ASSERT_TRUE(configure("pi", row.models)) << row.models.front();
        EXPECT_EQ(read_file(models_file()), expected) << row.models.front();
        EXPECT_TRUE(detected("pi").configured) << row.models.front();
    }
}

// Files written when the Anthropic base still ended in "/api/v1" count as
// configured, and the next configure moves them to the current base.
TEST_F(Pi, DetectionAcceptsTheEarlierAndTheCurrentBase) {
    struct Row {
        const char* name;
        const char* base_url;
        bool configured;
    };
    // Both the /api/v1 and the /api base on the same service count as configured, while another
    // host does not. After configure, every row ends on the /api base and is reported as
    // configured.
    const Row rows[] = {
        {"earlier Anthropic base", "https://service.test/api/v1", true},
        {"current Anthropic base", "https://service.test/api", true},
        {"another service", "https://other.example/api", false},
    };
    for (const Row& row : rows) {
        write_file(models_file(), std::string(R"({"providers": {"kelvara": {"baseUrl": ")") +
                                      row.base_url +
                                      R"(", "api": "anthropic-messages", "apiKey": "k",
                                      "models": [{"id": "claude-x", "name": "claude-x"}]}}})");
        EXPECT_EQ(detected("pi").configured, row.configured) << row.name;
        ASSERT_TRUE(configure("pi", {"claude-x"})) << row.name;
        EXPECT_EQ(Json::parse(read_file(models_file()))["providers"]["kelvara"]["baseUrl"],
                  "https://service.test/api")
            << row.name;
        EXPECT_TRUE(detected("pi").configured) << row.name;
    }
}

// The reported backup is the models file's, and it holds the original JSON5 bytes, comments
// included.
TEST_F(Pi, UserFilesKeepWhatTheyDoNotOwn) {
    write_file(models_file(), kUserModels);
    write_file(settings_file(), kUserSettings);
    auto result = configure("pi", {"claude-x", "gpt-5"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(models_file()), rendered(kResultModels));
    EXPECT_EQ(read_file(settings_file()), rendered(kResultSettings));
    ASSERT_TRUE(result->backup_path);
    EXPECT_TRUE(result->backup_path->ends_with("-models.json")) << *result->backup_path;
    EXPECT_EQ(read_file(*result->backup_path), kUserModels);
}

// With no models file, the only backup is the settings one. The single-quoted JSON5 input comes
// back as plain JSON with the two default keys added.
TEST_F(Pi, OnlySettingsExistsSoItsBackupIsReported) {
    write_file(settings_file(), "{theme: 'light',}");
    auto result = configure("pi", {"gpt-5"});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->backup_path);
    EXPECT_TRUE(result->backup_path->ends_with("-settings.json")) << *result->backup_path;
    EXPECT_EQ(read_file(settings_file()),
              rendered(R"({"theme": "light", "defaultProvider": "kelvara",
                           "defaultModel": "gpt-5"})"));
}

// Files follow PI_CODING_AGENT_DIR when it is an absolute path. An empty value falls back to the
// default directory, and a relative value is refused.
TEST_F(Pi, AgentDirectoryFromTheEnvironment) {
    TempDir elsewhere;
    env.vars->set("PI_CODING_AGENT_DIR", (elsewhere / "agent").string());
    ASSERT_TRUE(configure("pi", {"gpt-5"}));
    EXPECT_TRUE(fs::exists(elsewhere / "agent/models.json"));
    EXPECT_FALSE(fs::exists(models_file()));

    env.vars->set("PI_CODING_AGENT_DIR", "");  // empty counts as unset
    ASSERT_TRUE(configure("pi", {"gpt-5"}));
    EXPECT_TRUE(fs::exists(models_file()));

    env.vars->set("PI_CODING_AGENT_DIR", "relative/agent");
    EXPECT_EQ(configure("pi", {"gpt-5"}).error(),
              "PI_CODING_AGENT_DIR must be an absolute directory");
}

// Each row gives the models text, the settings text and the expected error, with {models} and
// {settings} naming the file. The unclosed {providers: {a: 1,} is reported at column 20, one past
// its last character. Infinity is reported at column 9, where it starts.
TEST_F(Pi, RefusalOfEitherFileLeavesBoth) {
    expect_pair_refusals(
        *this, "pi", dir(),
        {
            {"", "{}",
             "{models} is not valid JSON/JSON5; refusing to overwrite it: unexpected end "
             "of input at line 1, column 1"},
            {"{providers: {a: 1,}", "{}",
             "{models} is not valid JSON/JSON5; refusing to overwrite "
             "it: unexpected end of input at line 1, column 20"},
            {"[]", "{}", "{models} must contain a JSON object"},
            {"{providers: []}", "{}", "providers must be an object"},
            {"{providers: null}", "{}", "providers must be an object"},
            {"{}", "{theme: Infinity}",
             "{settings} is not valid JSON/JSON5; refusing to overwrite "
             "it: Infinity has no JSON form at line 1, column 9"},
            {"{}", "\"dark\"", "{settings} must contain a JSON object"},
        });
}

// Kept the same as the other two-file agents, with kUserModels as the models file's starting
// content that must come back.
TEST_F(Pi, FailedSettingsWriteUndoesModels) {
    expect_failed_settings_write_undoes_models(*this, "pi", dir(), kUserModels);
}

TEST_F(Pi, SecondRunIsByteIdenticalWithOneMoreBackupEach) {
    write_file(models_file(), kUserModels);
    write_file(settings_file(), kUserSettings);
    ASSERT_TRUE(configure("pi", {"claude-x", "gpt-5"}));
    std::string models_once = read_file(models_file());
    std::string settings_once = read_file(settings_file());
    // Both files existed, so the first run leaves two backups and the second brings the total to
    // four.
    EXPECT_EQ(backups("pi").size(), 2u);

    ASSERT_TRUE(configure("pi", {"claude-x", "gpt-5"}));
    EXPECT_EQ(read_file(models_file()), models_once);
    EXPECT_EQ(read_file(settings_file()), settings_once);
    EXPECT_EQ(backups("pi").size(), 4u);
    EXPECT_EQ(Json::parse(models_once)["providers"].size(), 2u);
    EXPECT_TRUE(detected("pi").configured);
}

}  // namespace
}  // namespace kelvara::test
