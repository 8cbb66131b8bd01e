// Hermes: the "kelvara" custom provider and the default model in
// config.yaml, on fresh and on lived-in files, and the refusals that leave a
// file alone.
#include "agents/hermes/configurator.hpp"
#include "agents/yaml_read_back.hpp"
#include "support/configure_sandbox.hpp"

namespace kelvara::test {
namespace {

using Models = std::vector<std::string>;

class Hermes : public ConfiguratorTest {
protected:
    std::filesystem::path config() const { return home / ".hermes/config.yaml"; }
};

// The provider entry and model keys written for gpt-5 alone.
const std::string kFreshResult = R"(custom_providers:
  - name: kelvara
    base_url: https://service.test/api/v1
    api_key: sk-test-123
    api_mode: chat_completions
    model: gpt-5
    models:
      gpt-5:
        name: gpt-5
model:
  default: gpt-5
  provider: kelvara
  base_url: https://service.test/api/v1
)";

TEST_F(Hermes, StartingFilesAndResults) {
    struct Case {
        const char* what;
        const char* before;  // null: no file
        Models models;
        std::string after;
    };
    // In the second case only the first kelvara entry is rebuilt, losing `extra`, and the second
    // is left as it was. The model mapping keeps temperature and key order, updates provider and
    // default in place, and appends base_url. With "claude-x" first, api_mode is
    // anthropic_messages, while in the next case "Claude-x" gives chat_completions, so the match
    // is case-sensitive.
    const Case cases[] = {
        {"no file", nullptr, {"gpt-5"}, kFreshResult},
        {"other, kelvara, kelvara: the first kelvara is replaced where it stands",
         "custom_providers:\n"
         "  - name: other\n    base_url: https://other.example/v1\n"
         "  - name: kelvara\n    base_url: https://old.example/v1\n    extra: dropped\n"
         "  - name: kelvara\n    base_url: https://second.example/v1\n"
         "model:\n  provider: other\n  temperature: 0.3\n  default: old-model\n",
         {"claude-x", "gpt-y"},
         "custom_providers:\n"
         "  - name: other\n    base_url: https://other.example/v1\n"
         "  - name: kelvara\n    base_url: https://service.test/api/v1\n"
         "    api_key: sk-test-123\n    api_mode: anthropic_messages\n    model: claude-x\n"
         "    models:\n      claude-x:\n        name: claude-x\n      gpt-y:\n        name: gpt-y\n"
         "  - name: kelvara\n    base_url: https://second.example/v1\n"
         "model:\n  provider: kelvara\n  temperature: 0.3\n  default: claude-x\n"
         "  base_url: https://service.test/api/v1\n"},
        {"items that are not mappings stay; a capital C is not the Anthropic style",
         "custom_providers: [plain, 42]\n",
         {"Claude-x"},
         "custom_providers:\n  - plain\n  - 42\n  - name: kelvara\n"
         "    base_url: https://service.test/api/v1\n    api_key: sk-test-123\n"
         "    api_mode: chat_completions\n    model: Claude-x\n    models:\n      Claude-x:\n"
         "        name: Claude-x\nmodel:\n  default: Claude-x\n  provider: kelvara\n"
         "  base_url: https://service.test/api/v1\n"},
        {"a repeated model id is one key; ids that look like numbers stay strings",
         "{}\n",
         {"1.10", "true", "1.10"},
         "custom_providers:\n  - name: kelvara\n    base_url: https://service.test/api/v1\n"
         "    api_key: sk-test-123\n    api_mode: chat_completions\n    model: \"1.10\"\n"
         "    models:\n      \"1.10\":\n        name: \"1.10\"\n      \"true\":\n"
         "        name: \"true\"\nmodel:\n  default: \"1.10\"\n  provider: kelvara\n"
         "  base_url: https://service.test/api/v1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is shared by all cases, so each starts with no file before optionally
        // writing one.
        std::filesystem::remove(config());
        if (c.before) write_file(config(), c.before);
        auto result = configure("hermes", c.models);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message, "Restart Hermes to use the new provider.");
        // A backup exists only when a file existed before the run.
        EXPECT_EQ(result->backup_path.has_value(), c.before != nullptr);
        EXPECT_EQ(read_file(config()), c.after);
    }
    // Read back by a YAML 1.2 reader, the number-like id is the string it was.
    ReadBack id = read_back(read_file(config()), {"model", "default"});
    // The file read here is the one from the last case, the number-like ids. The tag "!" is YAML's
    // non-specific tag for a quoted scalar, so the reader keeps it a string.
    EXPECT_EQ(id.text, "1.10");
    EXPECT_EQ(id.tag, "!");
}

TEST_F(Hermes, RefusalsLeaveTheFileAlone) {
    const std::string path = config().string();
    struct Case {
        const char* before;
        std::string error;
    };
    // Errors here are compared in full, position included. An empty or comment-only file holds no
    // document and is refused, not treated as empty.
    const Case cases[] = {
        {"",
         path + " is not valid YAML; refusing to overwrite it: the file holds no YAML document"},
        {"# all commented out\n# model: x\n",
         path + " is not valid YAML; refusing to overwrite it: the file holds no YAML document"},
        {"model: {default: a\n",
         path + " is not valid YAML; refusing to overwrite it: missing comma in flow mapping at "
                "line 2, column 1"},
        {"model: {}\n---\nmodel: {}\n",
         path + " is not valid YAML; refusing to overwrite it: a second YAML document starts at "
                "line 2, column 1"},
        {"model: {}\ncustom_providers: []\nmodel: {}\n",
         path + " is not valid YAML; refusing to overwrite it: duplicate key \"model\" at line 3, "
                "column 1"},
        {"- a\n- b\n", path + " must contain a YAML mapping"},
        {"custom_providers:\n", "custom_providers must be a list"},
        {"custom_providers: {kelvara: {}}\n", "custom_providers must be a list"},
        {"model: anthropic/claude-sonnet-4\n", "model must be a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write_file(config(), c.before);
        auto result = configure("hermes", {"gpt-5"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(read_file(config()), c.before);
    }

    std::filesystem::remove(config());
    // A directory at config.yaml fails when read for its backup, before any parsing.
    std::filesystem::create_directories(config());
    EXPECT_EQ(configure("hermes", {"gpt-5"}).error(),
              "backup read failed: Is a directory (os error 21)");
}

TEST_F(Hermes, HomeVariable) {
    TempDir elsewhere;
    // A set HERMES_HOME holds config.yaml at its root, not under a .hermes folder.
    reset_vars({{"HERMES_HOME", elsewhere.path().string()}});
    ASSERT_TRUE(configure("hermes", {"gpt-5"}));
    EXPECT_EQ(read_file(elsewhere / "config.yaml"), kFreshResult);
    EXPECT_TRUE(detected("hermes").configured);

    // An empty HERMES_HOME falls back to home/.hermes.
    reset_vars({{"HERMES_HOME", ""}});
    ASSERT_TRUE(configure("hermes", {"gpt-5"}));
    EXPECT_EQ(read_file(config()), kFreshResult);
}

// A config.yaml as users keep it: comments, several providers, MCP servers
// sharing settings through an anchor, toolsets, quoted and plain scalars
// that look like numbers.
const std::string kLivedIn = R"(# Hermes Agent configuration
model:
  default: openrouter/anthropic/claude-sonnet-4   # the everyday model
  provider: openrouter
  max_tokens: 8192

custom_providers:
  - name: openrouter
    base_url: https://openrouter.ai/api/v1
    api_key: sk-or-v1-abc
    models:
      "1.10": {name: "1.10", context_length: 32768}
  - name: local-llama
    base_url: "http://localhost:11434/v1"
    api_mode: chat_completions
    model: qwen3:32b

x-mcp-defaults: &mcp_defaults
  timeout: 120
  connect_timeout: 30

mcp_servers:
  github:
    <<: *mcp_defaults
    command: npx
    args: ["-y", "@modelcontextprotocol/server-github"]
    env:
      GITHUB_PERSONAL_ACCESS_TOKEN: "ghp_xxx"
  filesystem:
    <<: *mcp_defaults
    command: npx
    args:
      - -y
      - "@modelcontextprotocol/server-filesystem"
      - /Users/me/code

toolsets: [web, terminal, file, vision]
terminal:
  backend: local
  cwd: "."
  timeout: 180
display:
  compact: off
  skin: "yes"
memory:
  memory_enabled: true
  user_char_limit: 1375
)";

// The edit re-emits the whole document. Comments and blank lines are gone, and quotes that are not
// needed are dropped, such as the localhost URL and the token. Strings that would read as other
// types, such as "yes", ".", and "@..." in flow lists, stay quoted. The anchor and merge keys are
// kept, and the kelvara entry is appended third.
const std::string kLivedInResult = R"(model:
  default: "007"
  provider: kelvara
  max_tokens: 8192
  base_url: https://service.test/api/v1
custom_providers:
  - name: openrouter
    base_url: https://openrouter.ai/api/v1
    api_key: sk-or-v1-abc
    models:
      "1.10": {name: "1.10", context_length: 32768}
  - name: local-llama
    base_url: http://localhost:11434/v1
    api_mode: chat_completions
    model: qwen3:32b
  - name: kelvara
    base_url: https://service.test/api/v1
    api_key: sk-test-123
    api_mode: chat_completions
    model: "007"
    models:
      "007":
        name: "007"
      "yes":
        name: "yes"
      gpt-5.1:
        name: gpt-5.1
x-mcp-defaults: &mcp_defaults
  timeout: 120
  connect_timeout: 30
mcp_servers:
  github:
    <<: *mcp_defaults
    command: npx
    args: [-y, "@modelcontextprotocol/server-github"]
    env:
      GITHUB_PERSONAL_ACCESS_TOKEN: ghp_xxx
  filesystem:
    <<: *mcp_defaults
    command: npx
    args:
      - -y
      - "@modelcontextprotocol/server-filesystem"
      - /Users/me/code
toolsets: [web, terminal, file, vision]
terminal:
  backend: local
  cwd: "."
  timeout: 180
display:
  compact: off
  skin: "yes"
memory:
  memory_enabled: true
  user_char_limit: 1375
)";

TEST_F(Hermes, LivedInFileRoundTrip) {
    write_file(config(), kLivedIn);
    const Models models = {"007", "yes", "gpt-5.1"};
    auto first = configure("hermes", models);
    ASSERT_TRUE(first) << first.error();
    std::string after_first = read_file(config());
    EXPECT_EQ(after_first, kLivedInResult);
    EXPECT_EQ(read_file(*first->backup_path), kLivedIn);

    // Configured again: the same bytes, one more backup, still one kelvara.
    auto second = configure("hermes", models);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(read_file(config()), after_first);
    // One backup per run, since only the one file exists.
    EXPECT_EQ(backups("hermes").size(), 2u);
    EXPECT_EQ(YamlReadBack(after_first).size({"custom_providers"}), 3);

    // What Hermes reads: the alias still carries the shared settings, the
    // display switch is the string it was, the id strings stay strings.
    YamlReadBack back(after_first);
    // The merge key still resolves through the anchor to the shared timeout.
    EXPECT_EQ(back.scalar({"mcp_servers", "filesystem", "<<", "timeout"}).text, "120");
    EXPECT_EQ(read_back(after_first, {"display", "skin"}).tag, "!");
    // "?" marks a plain scalar: `off` stays plain, as the user wrote it, while "yes" stays quoted.
    EXPECT_EQ(read_back(after_first, {"display", "compact"}).tag, "?");
    // Index [2] is the appended kelvara entry, and its "yes" id keeps the quoted tag.
    EXPECT_EQ(back.scalar({"custom_providers", "[2]", "models", "yes", "name"}).tag, "!");
    EXPECT_TRUE(detected("hermes").configured);
}

}  // namespace
}  // namespace kelvara::test
