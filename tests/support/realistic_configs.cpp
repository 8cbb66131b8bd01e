#include "support/realistic_configs.hpp"

#include "lib/json.hpp"

namespace kelvara::test {

std::string claude_settings_json() {
    return R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "opus",
  "permissions": {
    "allow": [
      "Bash(npm run lint)",
      "Bash(npm run test:*)",
      "Bash(git diff:*)",
      "Read(~/.zshrc)",
      "WebFetch(domain:docs.python.org)"
    ],
    "deny": [
      "Bash(curl:*)",
      "Read(./.env)",
      "Read(./.env.*)",
      "Read(./secrets/**)"
    ],
    "additionalDirectories": ["../docs/"],
    "defaultMode": "acceptEdits"
  },
  "env": {
    "ANTHROPIC_API_KEY": "sk-ant-api03-0ldK3y",
    "HTTPS_PROXY": "http://proxy.corp.example:3128",
    "HTTP_PROXY": "http://proxy.corp.example:3128",
    "NO_PROXY": "localhost,127.0.0.1,.corp.example",
    "CLAUDE_CODE_MAX_OUTPUT_TOKENS": "32000",
    "DISABLE_TELEMETRY": "1",
    "ANTHROPIC_CUSTOM_MODEL_OPTION_DESCRIPTION": "My team's model"
  },
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          { "type": "command", "command": "~/.claude/hooks/check-bash.sh", "timeout": 30 }
        ]
      }
    ],
    "PostToolUse": [
      {
        "matcher": "Edit|MultiEdit|Write",
        "hooks": [
          { "type": "command", "command": "npx prettier --write \"$CLAUDE_FILE_PATHS\"" }
        ]
      }
    ],
    "Notification": [
      { "hooks": [ { "type": "command", "command": "terminal-notifier -message 'Claude needs you'" } ] }
    ]
  },
  "statusLine": { "type": "command", "command": "~/.claude/statusline.sh", "padding": 0 },
  "enabledPlugins": { "formatter@team-tools": true, "security-review@team-tools": false },
  "includeCoAuthoredBy": false,
  "cleanupPeriodDays": 30,
  "alwaysThinkingEnabled": true,
  "outputStyle": "Explanatory",
  "feedbackSurveyRate": 0.05,
  "spinnerTipsEnabled": false
}
)json";
}

namespace {

Json project_entry(int index) {
    Json history = Json::array();
    const char* prompts[] = {
        "fix the failing test in src/parser.rs and explain why it failed",
        "refactor the retry loop in the HTTP client to use exponential backoff",
        "\xE4\xBF\xAE\xE5\xA4\x8D\xE7\x99\xBB\xE5\xBD\x95\xE9\xA1\xB5\xE9\x9D\xA2\xE7\x9A\x84 bug",
        "write a migration that adds an index on orders(customer_id, created_at)",
        "why does `cargo build` take 4 minutes? look at the workspace Cargo.toml",
        "add dark mode to the settings page \xF0\x9F\x8C\x99",
    };
    for (int i = 0; i < 40; ++i) {
        history.push_back(
            {{"display", std::string(prompts[(index + i) % 6]) + " (" + std::to_string(i) + ")"},
             {"pastedContents", Json::object()}});
    }
    return {
        {"allowedTools", Json::array({"Bash(pytest:*)", "Edit"})},
        {"history", history},
        {"mcpContextUris", Json::array()},
        {"mcpServers", Json::object()},
        {"enabledMcpjsonServers", Json::array()},
        {"disabledMcpjsonServers", Json::array()},
        {"hasTrustDialogAccepted", true},
        {"projectOnboardingSeenCount", 4},
        {"hasClaudeMdExternalIncludesApproved", false},
        {"hasClaudeMdExternalIncludesWarningShown", false},
        {"lastCost", 1.2345678 + index},
        {"lastAPIDuration", 183245 + index},
        {"lastDuration", 2093311},
        {"lastLinesAdded", 412},
        {"lastLinesRemoved", 97},
        {"lastTotalInputTokens", 1204331},
        {"lastTotalOutputTokens", 40212},
        {"lastTotalCacheCreationInputTokens", 88113},
        {"lastTotalCacheReadInputTokens", 3312004},
        {"lastSessionId", "7f3c2a9e-1b4d-4c8e-9f21-" + std::to_string(100000000000 + index)},
        {"exampleFiles", Json::array({"src/main.rs", "src/lib.rs", "tests/api.rs"})},
    };
}

}  // namespace

std::string claude_state_json(std::size_t min_bytes) {
    Json state = {
        {"numStartups", 412},
        {"installMethod", "native"},
        {"autoUpdates", true},
        {"theme", "dark"},
        {"verbose", false},
        {"userID", "b7a0f6c1d2e3f40516273849a0b1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d"},
        {"firstStartTime", "2025-03-02T09:14:27.118Z"},
        {"tipsHistory", {{"new-user-warmup", 1}, {"memory-command", 12}, {"theme-command", 30}}},
        {"cachedStatsigGates", {{"tengu_disable_bypass_permissions_mode", false}}},
        {"oauthAccount",
         {{"accountUuid", "0c1f9e5a-6b2d-4f3e-8a7c-9d0e1f2a3b4c"},
          {"emailAddress", "dev@example.com"},
          {"organizationName", "Example Ltd"}}},
        {"mcpServers",
         {{"github",
           {{"type", "stdio"},
            {"command", "npx"},
            {"args", Json::array({"-y", "@modelcontextprotocol/server-github"})},
            {"env", {{"GITHUB_PERSONAL_ACCESS_TOKEN", "ghp_exampleexampleexample"}}}}},
          {"postgres",
           {{"type", "stdio"},
            {"command", "uvx"},
            {"args", Json::array({"mcp-server-postgres", "postgresql://localhost/dev"})}}},
          {"linear",
           {{"type", "http"},
            {"url", "https://mcp.linear.example/mcp"},
            {"headers", {{"Authorization", "Bearer lin_example"}}}}},
          {"filesystem",
           {{"type", "stdio"},
            {"command", "npx"},
            {"args", Json::array({"-y", "@modelcontextprotocol/server-filesystem",
                                  "/Users/dev/Documents"})}}}}},
        {"hasCompletedOnboarding", false},
        {"lastOnboardingVersion", "1.0.88"},
        {"subscriptionNoticeCount", 0},
        {"projects", Json::object()},
    };
    const char* repos[] = {"api-server", "web-app", "infra", "ml-pipeline", "dotfiles"};
    int count = 0;
    auto add_projects = [&](int until) {
        for (; count < until; ++count) {
            std::string path =
                "/Users/dev/code/" + std::string(repos[count % 5]) + "-" + std::to_string(count);
            state["projects"][path] = project_entry(count);
        }
    };
    // Three projects, then as many more as the size of one suggests, then
    // one at a time until the text is large enough.
    std::size_t empty_size = state.dump(2).size();
    add_projects(3);
    std::size_t size = state.dump(2).size();
    if (size < min_bytes) {
        std::size_t per_project = (size - empty_size) / 3;
        add_projects(3 + static_cast<int>((min_bytes - size) / per_project));
        while (state.dump(2).size() < min_bytes) add_projects(count + 1);
    }
    return state.dump(2) + "\n";
}

std::string gemini_dotenv_crlf() {
    return "# Gemini CLI environment\r\n"
           "# managed by hand, see https://example.com/wiki/gemini\r\n"
           "\r\n"
           "GOOGLE_CLOUD_PROJECT=my-gcp-project-1234\r\n"
           "GOOGLE_CLOUD_LOCATION=us-central1\r\n"
           "export GOOGLE_GENAI_USE_VERTEXAI=true\r\n"
           "GOOGLE_API_KEY = AIzaSyOldOldOldOldOldOldOldOldOldOld\r\n"
           "export GEMINI_API_KEY=AIzaSyAnotherOldKeyAnotherOldKey00\r\n"
           "# the model I use most\r\n"
           "GEMINI_MODEL=gemini-2.5-pro\r\n"
           "HTTPS_PROXY=http://proxy.corp.example:3128\r\n"
           "gemini_model=lowercase-is-not-ours\r\n"
           "  DEBUG=1  \r\n";
}

std::string gemini_settings_json() {
    return R"json({
  "theme": "GitHub",
  "vimMode": true,
  "preferredEditor": "code",
  "checkpointing": { "enabled": true },
  "mcpServers": {
    "github": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-github"],
      "env": { "GITHUB_PERSONAL_ACCESS_TOKEN": "$GITHUB_TOKEN" },
      "timeout": 15000
    },
    "docs": { "httpUrl": "https://mcp.docs.example/mcp", "trust": false }
  },
  "security": {
    "auth": { "selectedType": "oauth-personal", "useExternal": false },
    "folderTrust": { "enabled": true }
  },
  "tools": { "sandbox": "docker", "exclude": ["run_shell_command(rm)"] },
  "usageStatisticsEnabled": false
}
)json";
}

std::string claude_desktop_config_json() {
    return R"json({
  "mcpServers": {
    "filesystem": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-filesystem", "/Users/dev/Desktop", "/Users/dev/Downloads"]
    },
    "sqlite": { "command": "uvx", "args": ["mcp-server-sqlite", "--db-path", "/Users/dev/test.db"] }
  },
  "preferences": { "menuBarEnabled": true, "quickEntryShortcut": "double-tap-option" },
  "globalShortcut": "Alt+Space",
  "deploymentMode": "1p"
}
)json";
}

std::string claude_desktop_meta_json() {
    return R"json({
  "version": 1,
  "appliedId": "0f9e8d7c-6b5a-4f3e-9d2c-1b0a9f8e7d6c",
  "entries": [
    { "id": "0f9e8d7c-6b5a-4f3e-9d2c-1b0a9f8e7d6c", "name": "Work Bedrock" },
    { "id": "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "name": "Vertex EU" }
  ]
}
)json";
}

}  // namespace kelvara::test
