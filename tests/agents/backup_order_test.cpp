// When each agent backs its files up. Ten backups are kept per agent, so a
// backup taken for a file the call never reached pushes the user's own
// older copies out: where an agent backs a file up just before reading it,
// a refusal stops before the later files are backed up; where it backs all
// of them up first, a refused call still leaves one of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agents/locations.hpp"
#include "agents/configure.hpp"
#include "support/configure_sandbox.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kModels{"m1"};

constexpr const char* kSupport = "Library/Application Support/";

struct Case {
    const char* name;
    const char* agent;
    // Files below the home, with their text, all present before the call.
    std::map<std::string, std::string> files;
    bool refused;
    // The texts of the backups the call took.
    std::vector<std::string> backups;
};

std::string desktop(const std::string& rest) {
    return kSupport + rest;
}

std::string profile() {
    return desktop("Claude-3p/configLibrary/" + std::string(agents::claude_desktop::kProfileId) +
                   ".json");
}

TEST(BackupOrder, EachAgentBacksUpInItsOwnOrder) {
    const std::string user = desktop("Claude/claude_desktop_config.json");
    const std::string third = desktop("Claude-3p/claude_desktop_config.json");
    const std::string meta = desktop("Claude-3p/configLibrary/_meta.json");
    const Case cases[] = {
        // Each file just before it is read.
        {"Claude Desktop refused at file 1",
         "claude-desktop",
         {{user, "{\"a\":"}, {third, "{\"b\":2}"}, {profile(), "{\"c\":3}"}, {meta, "{\"d\":4}"}},
         true,
         {"{\"a\":"}},
        {"Claude Desktop refused at file 2",
         "claude-desktop",
         {{user, "{\"a\":1}"}, {third, "[}"}, {profile(), "{\"c\":3}"}, {meta, "{\"d\":4}"}},
         true,
         {"{\"a\":1}", "[}"}},
        {"Claude Desktop refused at file 4",
         "claude-desktop",
         {{user, "{\"a\":1}"}, {third, "{\"b\":2}"}, {profile(), "{\"c\":3}"}, {meta, "7"}},
         true,
         {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}", "7"}},
        {"Claude Desktop, all four read",
         "claude-desktop",
         {{user, "{\"a\":1}"}, {third, "{\"b\":2}"}, {profile(), "{\"c\":3}"}, {meta, "{\"d\":4}"}},
         false,
         {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}", "{\"d\":4}"}},
        {"Claude Code refused at its settings: the state file is not reached",
         "claude-code",
         {{".claude/settings.json", "{\"env\":"}, {".claude.json", "{\"n\":1}"}},
         true,
         {"{\"env\":"}},
        {"Claude Code: the state file is read before its backup, and refused unbacked",
         "claude-code",
         {{".claude/settings.json", "{}"}, {".claude.json", "{\"n\":"}},
         false,
         {"{}"}},
        {"Claude Code, both files",
         "claude-code",
         {{".claude/settings.json", "{}"}, {".claude.json", "{\"n\":1}"}},
         false,
         {"{}", "{\"n\":1}"}},
        // Every file before the first read.
        {"Codex refused at config.toml",
         "codex",
         {{".codex/config.toml", "[x"}, {".codex/auth.json", "{}"}},
         true,
         {"[x", "{}"}},
        {"Gemini CLI refused at settings.json",
         "gemini-cli",
         {{".gemini/.env", "A=1\n"}, {".gemini/settings.json", "{"}},
         true,
         {"A=1\n", "{"}},
        {"Pi refused at models.json",
         "pi",
         {{".pi/agent/models.json", "{"}, {".pi/agent/settings.json", "{}"}},
         true,
         {"{", "{}"}},
        {"CodeBuddy refused at models.json",
         "codebuddy",
         {{".codebuddy/models.json", "{"}, {".codebuddy/settings.json", "{}"}},
         true,
         {"{", "{}"}},
        {"Oh My Pi refused at models.yml",
         "oh-my-pi",
         {{".omp/agent/models.yml", "a: ["}, {".omp/agent/config.yml", "b: 1\n"}},
         true,
         {"a: [", "b: 1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigureSandbox box;
        fs::create_directories(box.root.path() / "Applications/Claude.app");
        for (const auto& [path, text] : c.files) write_file(box.home.path() / path, text);
        auto result = agents::configure(box.env, c.agent, kModels, "sk-key", 15721, "token");
        EXPECT_EQ(!result, c.refused) << (result ? result->message : result.error());
        // Backups taken in the same millisecond sort by the file's name, so
        // the texts are compared as a set.
        std::vector<std::string> taken, wanted = c.backups;
        for (const fs::path& backup : box.backups(c.agent)) taken.push_back(read_file(backup));
        std::sort(taken.begin(), taken.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(taken, wanted);
    }
}

}  // namespace
}  // namespace kelvara::test
