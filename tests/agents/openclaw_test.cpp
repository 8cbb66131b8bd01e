// OpenClaw: openclaw.json read as JSON5, the "kelvara" provider merged into
// models.providers, the primary model set; refusals leave the file alone; a
// second run changes nothing but the backups.
#include <gtest/gtest.h>

#include <optional>

#include "agents/configurator_checks.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// Every successful OpenClaw run is expected to return this message.
constexpr const char* kMessage = "Restart OpenClaw (or its gateway) to use the new provider.";

// A user's file as OpenClaw's own documentation writes it: JSON5 with
// comments, unquoted keys, single quotes, a hex number and trailing commas.
constexpr const char* kUserFile = R"(// OpenClaw configuration
{
  agents: {
    defaults: {
      workspace: "~/.openclaw/workspace",
      model: {
        primary: "anthropic/claude-sonnet-4-5",
        fallbacks: ["openai/gpt-5-mini",],
      },
      models: {
        "anthropic/claude-sonnet-4-5": { alias: "sonnet" },
      },
    },
    list: [
      { id: "main", default: true },
      { id: "work", workspace: "~/work", },
    ],
  },
  /* chat channels */
  channels: {
    telegram: { enabled: true, botToken: '123:abc', dmPolicy: "pairing" },
    whatsapp: { allowFrom: ["+15555550123"], },
  },
  models: {
    mode: 'replace',
    providers: {
      ollama: {
        baseUrl: "http://127.0.0.1:11434/v1",
        apiKey: "ollama-local",
        api: "openai-completions",
        models: [{ id: "llama3.3", name: "Llama 3.3", contextWindow: 0x20000, },],
      },
      kelvara: { headers: { "X-Team": "dev" }, apiKey: "old", models: [{ id: "old" }] },
    },
  },
  plugins: { entries: { "voice-call": { enabled: false } } },
  gateway: { port: 18789, bind: "loopback", auth: { mode: 'token', token: "t0k", }, },
}
)";

// Comments and trailing commas are gone, keys are quoted, and single quotes become double. 0x20000
// is written as decimal 131072. Mode 'replace' and the fallbacks are kept. The existing kelvara
// provider keeps its headers and its key order, gets its apiKey replaced and baseUrl and api
// added, and its models list replaced, so "old" is gone. This text is compared after passing
// through rendered().
constexpr const char* kUserResult = R"({
  "agents": {
    "defaults": {
      "workspace": "~/.openclaw/workspace",
      "model": {"primary": "kelvara/gpt-5", "fallbacks": ["openai/gpt-5-mini"]},
      "models": {"anthropic/claude-sonnet-4-5": {"alias": "sonnet"}}
    },
    "list": [{"id": "main", "default": true}, {"id": "work", "workspace": "~/work"}]
  },
  "channels": {
    "telegram": {"enabled": true, "botToken": "123:abc", "dmPolicy": "pairing"},
    "whatsapp": {"allowFrom": ["+15555550123"]}
  },
  "models": {
    "mode": "replace",
    "providers": {
      "ollama": {
        "baseUrl": "http://127.0.0.1:11434/v1", "apiKey": "ollama-local",
        "api": "openai-completions",
        "models": [{"id": "llama3.3", "name": "Llama 3.3", "contextWindow": 131072}]
      },
      "kelvara": {
        "headers": {"X-Team": "dev"}, "apiKey": "sk-test-123",
        "baseUrl": "https://service.test/api/v1", "api": "openai-completions",
        "models": [{"id": "gpt-5", "name": "gpt-5"}, {"id": "o3", "name": "o3"}]
      }
    }
  },
  "plugins": {"entries": {"voice-call": {"enabled": false}}},
  "gateway": {"port": 18789, "bind": "loopback", "auth": {"mode": "token", "token": "t0k"}}
})";

class OpenClaw : public ConfiguratorTest {
protected:
    // The single file every OpenClaw test reads and writes under the sandbox home.
    fs::path config() const { return home / ".openclaw/openclaw.json"; }
};

// With no file present, a new one is created holding mode merge, the kelvara provider and a
// primary model of kelvara/ followed by the first model id, gpt-5.
TEST_F(OpenClaw, NewFileHoldsTheProviderAndThePrimaryModel) {
    auto result = configure("openclaw", {"gpt-5", "o3"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, kMessage);
    // No backup is reported because nothing existed on disk before the run.
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_TRUE(result->restart_required);
    EXPECT_EQ(read_file(config()),
              R"({
  "agents": {
    "defaults": {
      "model": {
        "primary": "kelvara/gpt-5"
      }
    }
  },
  "models": {
    "mode": "merge",
    "providers": {
      "kelvara": {
        "api": "openai-completions",
        "apiKey": "sk-test-123",
        "baseUrl": "https://service.test/api/v1",
        "models": [
          {
            "id": "gpt-5",
            "name": "gpt-5"
          },
          {
            "id": "o3",
            "name": "o3"
          }
        ]
      }
    }
  }
}
)");
    EXPECT_TRUE(detected("openclaw").configured);
}

// Each case runs in its own ConfigureSandbox, so files and backups from one case never reach
// another. The backup must hold the exact starting bytes.
TEST_F(OpenClaw, StartingFilesGiveTheirResults) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> models;
        const char* after;  // JSON of the whole resulting file
    };
    // In the second case, a models object without mode gains mode merge, and the absent agents
    // object is added. In the third, an explicit mode: null is kept rather than replaced. The
    // first model, claude-x, selects anthropic-messages while baseUrl stays at /api/v1, and the
    // existing fallbacks survive.
    const Case cases[] = {
        {"a user's JSON5 file keeps everything it does not own",
         kUserFile,
         {"gpt-5", "o3"},
         kUserResult},
        {"models without mode gains merge",
         "{models: {providers: {}}}",
         {"m"},
         R"({"models": {"mode": "merge", "providers": {"kelvara": {"api": "openai-completions",
             "apiKey": "sk-test-123", "baseUrl": "https://service.test/api/v1",
             "models": [{"id": "m", "name": "m"}]}}},
             "agents": {"defaults": {"model": {"primary": "kelvara/m"}}}})"},
        {"a claude model chooses the Anthropic style",
         "{agents: {defaults: {model: {fallbacks: ['x']}}}, models: {mode: null}}",
         {"claude-x", "gpt-5"},
         R"({"models": {"mode": null, "providers": {"kelvara": {"api": "anthropic-messages",
             "apiKey": "sk-test-123", "baseUrl": "https://service.test/api/v1",
             "models": [{"id": "claude-x", "name": "claude-x"}, {"id": "gpt-5", "name": "gpt-5"}]}}},
             "agents": {"defaults": {"model": {"primary": "kelvara/claude-x",
             "fallbacks": ["x"]}}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureSandbox box;
        fs::path path = box.home / ".openclaw/openclaw.json";
        write_file(path, c.before);
        auto result = box.configure("openclaw", c.models);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(path), rendered(c.after));
        ASSERT_TRUE(result->backup_path);
        EXPECT_EQ(read_file(*result->backup_path), c.before);
    }
}

// Every case expects a refusal and the file left byte-identical. Only a null or non-object models
// is refused, while a null mode inside it is accepted above.
TEST_F(OpenClaw, RefusalsLeaveTheFileAsItWas) {
    struct Case {
        std::string before;
        std::string error;  // {path}: the file
    };
    const Case cases[] = {
        {"",
         "{path} is not valid JSON5; refusing to overwrite it: unexpected end of input at "
         "line 1, column 1"},
        {"{models: {mode: NaN}}",
         "{path} is not valid JSON5; refusing to overwrite it: NaN has "
         "no JSON form at line 1, column 17"},
        {"{a: 1,,}",
         "{path} is not valid JSON5; refusing to overwrite it: unexpected character "
         "',', expected a key at line 1, column 7"},
        {"['x']", "{path} must contain a JSON object"},
        {"{models: 'x'}", "OpenClaw models must be an object"},
        {"{models: null}", "OpenClaw models must be an object"},
        {"{models: {providers: []}}", "OpenClaw models.providers must be an object"},
        {"{models: {providers: {kelvara: 'x'}}}", "OpenClaw kelvara provider must be an object"},
        {"{agents: 1}", "OpenClaw agents must be an object"},
        {"{agents: {defaults: null}}", "OpenClaw agents.defaults must be an object"},
        {"{agents: {defaults: {model: 'openai/gpt-5'}}}",
         "OpenClaw agents.defaults.model must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write_file(config(), c.before);
        auto result = configure("openclaw", {"gpt-5"});
        ASSERT_FALSE(result);
        std::string expected = c.error;
        // The 6 passed to replace is the length of "{path}", so the placeholder is swapped for the
        // full config path.
        if (auto at = expected.find("{path}"); at != std::string::npos)
            expected.replace(at, 6, config().string());
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(config()), c.before);
    }
}

// The second run produces the same bytes and adds one backup. That backup equals the first run's
// output, showing each run backs up the file as it is at that moment.
TEST_F(OpenClaw, SecondRunIsByteIdenticalWithOneMoreBackup) {
    write_file(config(), kUserFile);
    ASSERT_TRUE(configure("openclaw", {"gpt-5", "o3"}));
    std::string first = read_file(config());
    EXPECT_EQ(backups("openclaw").size(), 1u);

    auto again = configure("openclaw", {"gpt-5", "o3"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(config()), first);
    EXPECT_EQ(backups("openclaw").size(), 2u);
    EXPECT_EQ(read_file(*again->backup_path), first);

    Json written = Json::parse(first);
    // Ollama and kelvara are the only providers, and kelvara holds just gpt-5 and o3, because its
    // old model list was replaced rather than merged.
    EXPECT_EQ(written["models"]["providers"].size(), 2u);
    EXPECT_EQ(written["models"]["providers"]["kelvara"]["models"].size(), 2u);
    EXPECT_TRUE(detected("openclaw").configured);
}

}  // namespace
}  // namespace kelvara::test
