// OpenCode: opencode.jsonc before opencode.json, read as JSONC/JSON5; the
// "kelvara" provider in the shape the file uses; $schema only on a new file;
// refusals leave the file alone; a second run changes nothing but backups.
#include <gtest/gtest.h>

#include <optional>

#include "agents/configurator_checks.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// Every successful OpenCode run is expected to return this message.
constexpr const char* kMessage = "Restart OpenCode to use the new gateway.";

// A user's configuration as OpenCode users write it: comments, trailing
// commas, several providers and MCP servers, agents and permissions.
constexpr const char* kUserFile = R"json({
  "$schema": "https://opencode.ai/config.json",
  // Default model
  "model": "anthropic/claude-sonnet-4-5",
  "small_model": "anthropic/claude-haiku-4-5",
  "theme": "tokyonight",
  "autoupdate": true,
  /* Providers */
  "provider": {
    "anthropic": {
      "options": { "apiKey": "{env:ANTHROPIC_API_KEY}" },
    },
    "ollama": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Ollama (local)",
      "options": { "baseURL": "http://localhost:11434/v1" }, // no key needed
      "models": { "qwen2.5-coder:14b": { "name": "Qwen 2.5 Coder" } },
    },
    "kelvara": { "npm": "@ai-sdk/openai-compatible", "options": { "timeout": 5 }, "models": { "old": {} } },
  },
  "mcp": {
    "github": {
      "type": "local",
      "command": ["npx", "-y", "@modelcontextprotocol/server-github"],
      "environment": { "GITHUB_TOKEN": "{env:GITHUB_TOKEN}" },
      "enabled": true,
    },
    "context7": { "type": "remote", "url": "https://mcp.context7.com/mcp" },
  },
  "agent": {
    "review": {
      "description": "Reviews code",
      "model": "anthropic/claude-sonnet-4-5",
      "tools": { "write": false },
    },
  },
  "permission": { "edit": "ask", "bash": { "git push": "ask", "*": "allow" } },
  "instructions": ["CONTRIBUTING.md", "docs/*.md"],
}
)json";

// The top-level model becomes kelvara/gpt-5, while small_model and agent.review.model are left
// alone. The kelvara entry keeps npm and gains a name. Its options object is replaced whole, so
// timeout is dropped, and its models map is replaced, so "old" is gone. Comments and trailing
// commas disappear, and the text is compared after passing through rendered().
constexpr const char* kUserResult = R"json({
  "$schema": "https://opencode.ai/config.json",
  "model": "kelvara/gpt-5",
  "small_model": "anthropic/claude-haiku-4-5",
  "theme": "tokyonight",
  "autoupdate": true,
  "provider": {
    "anthropic": {"options": {"apiKey": "{env:ANTHROPIC_API_KEY}"}},
    "ollama": {
      "npm": "@ai-sdk/openai-compatible", "name": "Ollama (local)",
      "options": {"baseURL": "http://localhost:11434/v1"},
      "models": {"qwen2.5-coder:14b": {"name": "Qwen 2.5 Coder"}}
    },
    "kelvara": {
      "npm": "@ai-sdk/openai-compatible", "name": "Kelvara",
      "options": {"baseURL": "https://service.test/api/v1", "apiKey": "sk-test-123"},
      "models": {"gpt-5": {"name": "gpt-5"}, "claude-x": {"name": "claude-x"}}
    }
  },
  "mcp": {
    "github": {
      "type": "local", "command": ["npx", "-y", "@modelcontextprotocol/server-github"],
      "environment": {"GITHUB_TOKEN": "{env:GITHUB_TOKEN}"}, "enabled": true
    },
    "context7": {"type": "remote", "url": "https://mcp.context7.com/mcp"}
  },
  "agent": {
    "review": {"description": "Reviews code", "model": "anthropic/claude-sonnet-4-5",
               "tools": {"write": false}}
  },
  "permission": {"edit": "ask", "bash": {"git push": "ask", "*": "allow"}},
  "instructions": ["CONTRIBUTING.md", "docs/*.md"]
})json";

class OpenCode : public ConfiguratorTest {
protected:
    // Both opencode.jsonc and opencode.json are looked for in this directory.
    fs::path dir() const { return home / ".config/opencode"; }
};

// With neither file present, opencode.json is created, never opencode.jsonc. Only a new file gets
// $schema, and the provider is written in the singular "provider" shape using npm and options.
TEST_F(OpenCode, NoFileCreatesOpencodeJsonInTheSingularShape) {
    auto result = configure("opencode", {"gpt-5", "o3"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->message, kMessage);
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_FALSE(fs::exists(dir() / "opencode.jsonc"));
    EXPECT_EQ(read_file(dir() / "opencode.json"),
              R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "kelvara/gpt-5",
  "provider": {
    "kelvara": {
      "models": {
        "gpt-5": {
          "name": "gpt-5"
        },
        "o3": {
          "name": "o3"
        }
      },
      "name": "Kelvara",
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "apiKey": "sk-test-123",
        "baseURL": "https://service.test/api/v1"
      }
    }
  }
}
)");
    EXPECT_TRUE(detected("opencode").configured);
}

TEST_F(OpenCode, StartingFilesGiveTheirResults) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::string> models;
        std::string after;  // JSON of the whole resulting file
    };
    // The plural shape uses package and settings where the singular one uses npm and options.
    // Which shape is written follows whether a "providers" object is present.
    const char* plural_kelvara = R"({"name": "Kelvara",
        "package": "@opencode/ai/providers/openai-compatible",
        "settings": {"baseURL": "https://service.test/api/v1", "apiKey": "sk-test-123"},
        "models": {"m": {"name": "m"}}})";
    const char* singular_kelvara = R"({"npm": "@ai-sdk/openai-compatible", "name": "Kelvara",
        "options": {"baseURL": "https://service.test/api/v1", "apiKey": "sk-test-123"},
        "models": {"m": {"name": "m"}}})";
    // When "providers" is an object, kelvara is written there and removed from "provider", while y
    // stays where it was.
    const std::string plural_result =
        std::string(R"({"model": "kelvara/m", "providers": {"x": {}, "kelvara": )") +
        plural_kelvara + R"(}, "provider": {"y": {}}})";
    // When "providers" is not an object it is kept unchanged, and kelvara goes into "provider" in
    // the singular shape.
    const std::string array_result =
        std::string(
            R"({"model": "kelvara/m", "providers": [1], "provider": {"y": {}, "kelvara": )") +
        singular_kelvara + "}}";
    // The last case lists b, a, b. The map holds each id once, and the top-level model is still
    // the first id, b.
    const Case cases[] = {
        {"a user's JSONC file keeps everything it does not own",
         kUserFile,
         {"gpt-5", "claude-x"},
         kUserResult},
        {"plural providers win and the singular kelvara goes",
         R"({"providers": {"x": {}}, "provider": {"kelvara": {}, "y": {}}})",
         {"m"},
         plural_result},
        {"providers that is not an object stays; the singular shape is written",
         R"({"providers": [1], "provider": {"y": {}}})",
         {"m"},
         array_result},
        {"an existing file does not gain $schema",
         "{}",
         {"m"},
         std::string(R"({"model": "kelvara/m", "provider": {"kelvara": )") + singular_kelvara +
             "}}"},
        {"a repeated model is listed once",
         "{}",
         {"b", "a", "b"},
         R"({"model": "kelvara/b", "provider": {"kelvara": {"npm": "@ai-sdk/openai-compatible",
             "name": "Kelvara",
             "options": {"baseURL": "https://service.test/api/v1", "apiKey": "sk-test-123"},
             "models": {"a": {"name": "a"}, "b": {"name": "b"}}}}})"},
    };
    // A fresh sandbox per case keeps each backup check to exactly one run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureSandbox box;
        fs::path path = box.home / ".config/opencode/opencode.json";
        write_file(path, c.before);
        auto result = box.configure("opencode", c.models);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_file(path), rendered(c.after));
        ASSERT_TRUE(result->backup_path);
        EXPECT_EQ(read_file(*result->backup_path), c.before);
    }
}

// Opencode.jsonc is preferred when both files exist. It is written back under its own name, and
// opencode.json keeps its bytes.
TEST_F(OpenCode, JsoncIsEditedWhenBothExistAndKeepsItsName) {
    write_file(dir() / "opencode.jsonc", kUserFile);
    write_file(dir() / "opencode.json", "{\"model\": \"other\"}\n");
    ASSERT_TRUE(configure("opencode", {"gpt-5", "claude-x"}));
    EXPECT_EQ(read_file(dir() / "opencode.jsonc"), rendered(kUserResult));
    EXPECT_EQ(read_file(dir() / "opencode.json"), "{\"model\": \"other\"}\n");
}

TEST_F(OpenCode, RefusalsLeaveTheFileAsItWas) {
    struct Case {
        std::string before;
        std::string error;  // {path}: the file
    };
    const Case cases[] = {
        {"",
         "{path} is not valid JSON/JSONC; refusing to overwrite it: unexpected end of input "
         "at line 1, column 1"},
        {"{\n  // unfinished\n  \"model\": \"x\",\n",
         "{path} is not valid JSON/JSONC; refusing to overwrite it: unexpected end of input at "
         "line 4, column 1"},
        {"{\"a\": 1 /* open",
         "{path} is not valid JSON/JSONC; refusing to overwrite it: "
         "unterminated comment at line 1, column 9"},
        {"[]", "{path} must contain a JSON object"},
        {R"({"provider": "kelvara"})", "provider must be an object"},
        {R"({"provider": null, "providers": null})", "provider must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        fs::path path = dir() / "opencode.jsonc";
        write_file(path, c.before);
        auto result = configure("opencode", {"gpt-5"});
        ASSERT_FALSE(result);
        std::string expected = c.error;
        if (auto at = expected.find("{path}"); at != std::string::npos)
            expected.replace(at, 6, path.string());
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(read_file(path), c.before);
    }
}

// Besides byte-identical output, the parsed result keeps three providers and two MCP servers, and
// no plural "providers" key is added to a file that never had one.
TEST_F(OpenCode, SecondRunIsByteIdenticalWithOneMoreBackup) {
    fs::path path = dir() / "opencode.jsonc";
    write_file(path, kUserFile);
    ASSERT_TRUE(configure("opencode", {"gpt-5", "claude-x"}));
    std::string first = read_file(path);
    EXPECT_EQ(first.find("Default model"), std::string::npos);  // comments are gone
    EXPECT_EQ(first.find("no key needed"), std::string::npos);

    auto again = configure("opencode", {"gpt-5", "claude-x"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(path), first);
    EXPECT_EQ(backups("opencode").size(), 2u);
    Json written = Json::parse(first);
    EXPECT_EQ(written["provider"].size(), 3u);
    EXPECT_EQ(written["mcp"].size(), 2u);
    EXPECT_FALSE(written.contains("providers"));
    EXPECT_TRUE(detected("opencode").configured);
}

}  // namespace
}  // namespace kelvara::test
