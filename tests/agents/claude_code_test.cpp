// Claude Code: the settings env block, the onboarding flag, the refusals
// that protect a user's file, and the round trip on realistic files.
#include <gtest/gtest.h>

#include "agents/claude_code/configurator.hpp"
#include "agents/configure.hpp"
#include "support/configure_sandbox.hpp"
#include "support/realistic_configs.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using Models = std::vector<std::string>;

// The exact success message; OnboardingFlag also expects it as the prefix of a message reporting a
// failed state-file update.
constexpr const char* kMessage =
    "Restart Claude Code (or start a new session) to use the new gateway.";

// The env block written for one model "m1" and key "sk-1".
constexpr const char* kOneModelEnv = R"(    "ANTHROPIC_AUTH_TOKEN": "sk-1",
    "ANTHROPIC_BASE_URL": "https://service.test",
    "ANTHROPIC_DEFAULT_FABLE_MODEL": "m1",
    "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME": "m1",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL": "m1",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME": "m1",
    "ANTHROPIC_DEFAULT_OPUS_MODEL": "m1",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME": "m1",
    "ANTHROPIC_DEFAULT_SONNET_MODEL": "m1",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME": "m1",
    "ANTHROPIC_MODEL": "m1")";

// Every test uses the same key and fixed remaining arguments, so a single model "m1" always
// produces exactly kOneModelEnv.
Result<agents::ConfigureResult> run(const Environment& env, const Models& models) {
    return agents::configure(env, "claude-code", models, "sk-1", 15721, "");
}

// Each case must either write exactly `after` and keep the old bytes as a backup, or be refused
// with the sandbox's files unchanged; refusals are compared as prefixes because parser details
// follow.
TEST(ClaudeCode, SettingsFileTable) {
    struct Case {
        const char* name;
        const char* before;  // null: no settings file
        std::string after;   // the exact bytes written when accepted
        const char* error;   // the refusal, {path} standing for the settings path
    };
    // The expected output uses two-space indentation, keys in sorted order and a final newline.
    const std::string one_model = std::string("{\n  \"env\": {\n") + kOneModelEnv + "\n  }\n}\n";
    // Keys the configurator does not own survive: "a" stays null, the proxy stays in env and the
    // array keeps its members, while the old api key and the custom-option keys are removed
    // because one model leaves no sixth slot.
    const std::string others_kept = "{\n  \"a\": null,\n  \"env\": {\n" +
                                    std::string(kOneModelEnv) +
                                    ",\n    \"HTTPS_PROXY\": \"http://p:1\"\n  },\n  \"z\": [\n"
                                    "    1,\n    2.5,\n    \"caf\xC3\xA9\"\n  ]\n}\n";
    const Case cases[] = {
        {"no file", nullptr, one_model, nullptr},
        {"empty object", "{}", one_model, nullptr},
        {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"env\":{}}", one_model, nullptr},
        {"api key and custom options go, proxy stays",
         R"({"env":{"ANTHROPIC_API_KEY":"old","HTTPS_PROXY":"http://p:1",
             "ANTHROPIC_CUSTOM_MODEL_OPTION":"x","ANTHROPIC_CUSTOM_MODEL_OPTION_NAME":"x",
             "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION":"d",
             "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES":"c"},
             "z":[1,2.5,"caf\u00e9"],"a":null})",
         others_kept, nullptr},
        {"root array", "[]", "", "{path} is not a JSON object; refusing to overwrite it"},
        {"root string", "\"x\"", "", "{path} is not a JSON object; refusing to overwrite it"},
        {"env null", R"({"env":null})", "", "Claude settings env must be an object"},
        {"env array", R"({"env":["A=1"]})", "", "Claude settings env must be an object"},
        {"empty file", "", "", "{path} is not valid JSON; refusing to overwrite it: "},
        {"blank file", " \n", "", "{path} is not valid JSON; refusing to overwrite it: "},
        {"trailing comma", R"({"env":{},})", "",
         "{path} is not valid JSON; refusing to overwrite it: "},
        {"comment", "// mine\n{}", "", "{path} is not valid JSON; refusing to overwrite it: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureSandbox box;
        fs::path settings = box.home / ".claude/settings.json";
        if (c.before) write_file(settings, c.before);
        // A snapshot of the sandbox's files before the run; a refusal must leave them equal to it,
        // proving nothing was written or deleted.
        auto before = box.files();
        auto result = run(box.env, {"m1"});
        if (c.error) {
            ASSERT_FALSE(result);
            std::string expected = c.error;
            // Every error text that names the file uses the six-character placeholder, replaced
            // here by the real settings path.
            if (auto at = expected.find("{path}"); at != std::string::npos)
                expected.replace(at, 6, settings.string());
            EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
            EXPECT_EQ(box.files(), before);
            // The backup was taken before the file was read.
            EXPECT_EQ(box.backups("claude-code").size(), c.before ? 1u : 0u);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message, kMessage);
        // A backup path is reported only when a settings file existed before the run.
        EXPECT_EQ(result->backup_path.has_value(), c.before != nullptr);
        EXPECT_EQ(read_file(settings), c.after);
        if (c.before) {
            EXPECT_EQ(read_file(*result->backup_path), c.before);
        }
    }
}

// Example: with three models the main, opus and sonnet slots take m1, m2 and m3 while haiku and
// fable fall back to m1; the custom option is filled only from the sixth model on.
TEST(ClaudeCode, ModelSlots) {
    struct Case {
        Models models;
        // ANTHROPIC_MODEL, OPUS, SONNET, HAIKU, FABLE, custom option (or "")
        std::vector<std::string> expected;
    };
    Models many;
    for (int i = 1; i <= 24; ++i) many.push_back("m" + std::to_string(i));
    const Case cases[] = {
        {{"m1"}, {"m1", "m1", "m1", "m1", "m1", ""}},
        {{"m1", "m2", "m3"}, {"m1", "m2", "m3", "m1", "m1", ""}},
        {{"m1", "m2", "m3", "m4", "m5"}, {"m1", "m2", "m3", "m4", "m5", ""}},
        {{"m1", "m2", "m3", "m4", "m5", "m6"}, {"m1", "m2", "m3", "m4", "m5", "m6"}},
        {many, {"m1", "m2", "m3", "m4", "m5", "m6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.models.size());
        ConfigureSandbox box;
        fs::path settings = box.home / ".claude/settings.json";
        // The user's own description and capabilities are preset to show they are kept when a
        // sixth model fills the custom option and removed together with it otherwise.
        write_file(settings, R"({"env":{"ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION":"mine",
            "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES":"tools"}})");
        ASSERT_TRUE(run(box.env, c.models));
        Json env = Json::parse(read_file(settings))["env"];
        const char* slots[] = {"ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                               "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                               "ANTHROPIC_DEFAULT_FABLE_MODEL"};
        // Each slot except the main one has a _NAME twin holding the same model; the main slot has
        // no twin, which is checked just after the loop.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(env[slots[i]], c.expected[i]) << slots[i];
            if (i > 0) {
                EXPECT_EQ(env[std::string(slots[i]) + "_NAME"], c.expected[i]);
            }
        }
        EXPECT_FALSE(env.contains("ANTHROPIC_MODEL_NAME"));
        if (c.expected[5].empty()) {
            for (const char* key :
                 {"ANTHROPIC_CUSTOM_MODEL_OPTION", "ANTHROPIC_CUSTOM_MODEL_OPTION_NAME",
                  "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION",
                  "ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES"})
                EXPECT_FALSE(env.contains(key)) << key;
        } else {
            EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION"], c.expected[5]);
            EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION_NAME"], c.expected[5]);
            EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION"], "mine");
            EXPECT_EQ(env["ANTHROPIC_CUSTOM_MODEL_OPTION_SUPPORTED_CAPABILITIES"], "tools");
        }
        // Models after the sixth are written nowhere.
        std::string both = read_file(settings) + read_file(box.home / ".claude.json");
        // With 24 models the seventh name must appear in neither the settings nor the state file.
        EXPECT_EQ(both.find("\"m7\""), std::string::npos);
    }
}

// The state file is secondary: a problem with it never refuses the call, it is appended to the
// message and the file is left exactly as it was.
TEST(ClaudeCode, OnboardingFlag) {
    struct Case {
        const char* name;
        const char* before;   // null: no state file
        const char* after;    // null: left as it was
        const char* failure;  // the message's tail after " Onboarding was not updated: "
    };
    // In the second case the rewrite drops the leading bytes and sorts keys, so the flag comes
    // before numStartups.
    const Case cases[] = {
        {"no state file", nullptr, "{\n  \"hasCompletedOnboarding\": true\n}\n", nullptr},
        {"flag false, other members kept",
         "\xEF\xBB\xBF{\"numStartups\":3,\"hasCompletedOnboarding\":false}",
         "{\n  \"hasCompletedOnboarding\": true,\n  \"numStartups\": 3\n}\n", nullptr},
        {"not JSON", "{\"numStartups\":", nullptr,
         "{path} is not valid JSON; refusing to overwrite it: "},
        {"not an object", "[true]", nullptr,
         "{path} is not a JSON object; refusing to overwrite it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureSandbox box;
        fs::path state = box.home / ".claude.json";
        if (c.before) write_file(state, c.before);
        auto result = run(box.env, {"m1"});
        ASSERT_TRUE(result) << result.error();
        // The settings are written whatever happens to the state file.
        EXPECT_NE(read_file(box.home / ".claude/settings.json").find("m1"), std::string::npos);
        EXPECT_EQ(result->backup_path, std::nullopt) << "only the settings backup is named";
        if (!c.failure) {
            EXPECT_EQ(result->message, kMessage);
            EXPECT_EQ(read_file(state), c.after);
            // No settings file exists in these cases, so the only backup possible is the state
            // file's.
            EXPECT_EQ(box.backups("claude-code").size(), c.before ? 1u : 0u);
            continue;
        }
        std::string prefix = std::string(kMessage) + " Onboarding was not updated: ";
        std::string tail = c.failure;
        // Every failure text contains the placeholder, so find never returns npos here.
        tail.replace(tail.find("{path}"), 6, state.string());
        EXPECT_TRUE(result->message.starts_with(prefix + tail)) << result->message;
        EXPECT_EQ(read_file(state), c.before);
        EXPECT_TRUE(box.backups("claude-code").empty())
            << "the state file is read before it is backed up";
    }
}

// A directory at the settings path makes the backup's read fail, so the call is refused rather
// than treating the path as a missing or empty file, and the directory is left in place.
TEST(ClaudeCode, UnreadableSettingsAreNeverTreatedAsEmpty) {
    ConfigureSandbox box;
    fs::path settings = box.home / ".claude/settings.json";
    fs::create_directories(settings);
    auto result = run(box.env, {"m1"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "backup read failed: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(settings));
}

TEST(ClaudeCode, ConfigDirVariable) {
    for (const char* value : {"", "relocated"}) {
        SCOPED_TRACE(value);
        ConfigureSandbox box;
        // An empty CLAUDE_CONFIG_DIR counts as unset: settings go under home/.claude and the state
        // file stays at home/.claude.json; a non-empty value moves both files into that directory.
        std::string dir = *value ? (box.home / value).string() : "";
        box.env.vars->set("CLAUDE_CONFIG_DIR", dir);
        ASSERT_TRUE(run(box.env, {"m1"}));
        fs::path base = *value ? fs::path(dir) : box.home / ".claude";
        EXPECT_TRUE(fs::exists(base / "settings.json"));
        EXPECT_TRUE(fs::exists(*value ? base / ".claude.json" : box.home / ".claude.json"));
    }
}

TEST(ClaudeCode, RoundTripOnRealisticFilesAndDetection) {
    ConfigureSandbox box;
    fs::path settings = box.home / ".claude/settings.json";
    fs::path state = box.home / ".claude.json";
    write_file(settings, claude_settings_json());
    write_file(state, claude_state_json(200 * 1024));
    // Seven models: the sixth, qwen3-coder-plus, fills the custom option, and the seventh,
    // deepseek-v3.2, must appear nowhere.
    const Models models{"claude-sonnet-4-5", "claude-opus-4-1",  "gpt-5",        "kimi-k2:0905",
                        "glm-4.6",           "qwen3-coder-plus", "deepseek-v3.2"};

    auto first = run(box.env, models);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->message, kMessage);
    ASSERT_TRUE(first->backup_path);
    EXPECT_EQ(read_file(*first->backup_path), claude_settings_json());
    const std::string settings_after = read_file(settings);
    const std::string state_after = read_file(state);
    // One backup for the settings file and one for the state file.
    EXPECT_EQ(box.backups("claude-code").size(), 2u);

    // Everything the configurator does not own is still there.
    Json original = Json::parse(claude_settings_json());
    Json written = Json::parse(settings_after);
    // Putting the original env back into a copy of the written file must give the original
    // exactly, so env is the only part that changed.
    Json rest = written;
    rest["env"] = original["env"];
    EXPECT_EQ(rest, original);
    for (const char* kept :
         {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "CLAUDE_CODE_MAX_OUTPUT_TOKENS",
          "DISABLE_TELEMETRY", "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION"})
        EXPECT_EQ(written["env"][kept], original["env"][kept]) << kept;
    EXPECT_FALSE(written["env"].contains("ANTHROPIC_API_KEY"));
    EXPECT_EQ(written["env"]["ANTHROPIC_CUSTOM_MODEL_OPTION"], "qwen3-coder-plus");
    EXPECT_EQ(settings_after.find("deepseek"), std::string::npos);
    Json state_original = Json::parse(claude_state_json(200 * 1024));
    Json state_written = Json::parse(state_after);
    EXPECT_EQ(state_written["hasCompletedOnboarding"], true);
    // Resetting the flag to false must restore the original state, so the flag is the only change
    // made to that large file.
    state_written["hasCompletedOnboarding"] = false;
    EXPECT_EQ(state_written, state_original);

    // A second run changes nothing but takes one more backup of each file.
    auto second = run(box.env, models);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_file(settings), settings_after);
    EXPECT_EQ(read_file(state), state_after);
    // Two runs, two backups each, and the second backup of the settings holds the first run's
    // output.
    EXPECT_EQ(box.backups("claude-code").size(), 4u);
    EXPECT_EQ(read_file(*second->backup_path), settings_after);

    // Detection after the run reports the agent installed and configured, with config_path
    // pointing at the settings file.
    agents::AgentInfo info = box.detected("claude-code");
    EXPECT_EQ(info.id, "claude-code");
    EXPECT_TRUE(info.installed);
    EXPECT_TRUE(info.configured);
    EXPECT_EQ(info.config_path, settings.string());
}

}  // namespace
}  // namespace kelvara::test
