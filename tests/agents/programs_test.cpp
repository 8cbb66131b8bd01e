// The Codex and Claude Code program searches and the desktop-install test.
#include "agents/programs.hpp"

#include <gtest/gtest.h>

#include "support/machine_fixture.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;

// Checks how the Codex and Claude Code program searches choose a binary. A table of paths goes
// through inside_desktop_install, each with the expected refusal. The other tests write files into
// a MachineFixture's home, root and PATH folder, run the searches and compare the path found.
// Together they fix the search rules: listed known locations beat PATH hits, a regular file counts
// without the executable bit but a folder does not, and a PATH hit inside an app bundle is
// refused. find_launch_binary looks up the given program name for other agents, but codex and
// claude-code use their own fixed searches.
TEST(CliBinaries, RefusesProgramsInsideDesktopInstalls) {
    struct Case {
        CliTool tool;
        const char* path;
        bool refused;
    };
    // The table expects ".app" to match in any letter case (CODEX.APP is refused) and Windows
    // install folders to be refused too. A Claude bundle counts only below an Applications folder,
    // and a claude inside Codex.app is not refused.
    const Case cases[] = {
        {CliTool::Codex, "/Applications/Codex.app/Contents/Resources/codex", true},
        {CliTool::Codex, "/Users/u/Applications/CODEX.APP/Contents/MacOS/codex", true},
        {CliTool::Codex, "/usr/local/bin/codex", false},
        {CliTool::Codex, "/Users/u/Programs/OpenAI/Codex/codex", true},
        {CliTool::Codex, "/c/Program Files/WindowsApps/OpenAI/codex.exe", true},
        {CliTool::Codex, "/c/tools/codex.exe", false},
        {CliTool::Claude, "/Applications/Claude.app/Contents/Resources/claude", true},
        {CliTool::Claude, "/Users/u/Library/Application Support/Claude-3p/bin/claude", true},
        {CliTool::Claude, "/Users/u/Applications/Claude.app/claude", true},
        {CliTool::Claude, "/opt/Claude.app/claude", false},  // not under Applications
        {CliTool::Claude, "/Users/u/.local/bin/claude", false},
        {CliTool::Claude, "/Applications/Codex.app/claude", false},
    };
    // Streaming the path names the failing row in the test output.
    for (const Case& c : cases)
        EXPECT_EQ(inside_desktop_install(c.tool, c.path), c.refused) << c.path;
}

class CliSearch : public test::MachineFixture {};

TEST_F(CliSearch, NothingFound) {
    EXPECT_FALSE(codex_cli_binary(env()));
    EXPECT_FALSE(claude_cli_binary(env()));
}

TEST_F(CliSearch, KnownLocationsComeFirstAndNeedOnlyBeRegularFiles) {
    // Not executable, yet accepted: the candidate list checks nothing more.
    test::write_file(home / ".codex/bin/codex", "");
    test::write_executable(path_dir / "codex");
    // Both files exist and only the PATH copy is executable, yet the known location wins.
    EXPECT_EQ(codex_cli_binary(env()), home / ".codex/bin/codex");

    test::write_file(home / ".local/bin/codex", "");
    // The .local/bin copy now wins over .codex/bin, so it comes earlier in the candidate list.
    EXPECT_EQ(codex_cli_binary(env()), home / ".local/bin/codex");

    // A folder of that name is no candidate.
    fs::create_directories(home / ".claude/local/claude");
    test::write_file(root / "usr/local/bin/claude", "");
    // The folder at .claude/local/claude is skipped, and the search falls through to usr/local/bin
    // below the root.
    EXPECT_EQ(claude_cli_binary(env()), root / "usr/local/bin/claude");
}

TEST_F(CliSearch, PathHitsInsideAnAppBundleAreRefused) {
    test::TempDir apps;
    test::write_executable(apps / "Codex.app/Contents/Resources/codex");
    // PATH holds only the bundle's Resources folder, so its one hit is refused and the search
    // yields nothing instead of the bundle copy.
    auto e = test::mac_test_env(home.path(), root.path(),
                                {{"PATH", (apps / "Codex.app/Contents/Resources").string()}});
    EXPECT_FALSE(codex_cli_binary(e));

    test::write_executable(path_dir / "codex");
    test::write_executable(path_dir / "claude");
    // The same names in an ordinary PATH folder are accepted.
    EXPECT_EQ(codex_cli_binary(env()), path_dir / "codex");
    EXPECT_EQ(claude_cli_binary(env()), path_dir / "claude");
}

TEST_F(CliSearch, HomeToolFoldersAreSearchedThroughThePathRewrite) {
    // Not a candidate of the Codex search, but on the rewritten PATH.
    test::write_executable(home / ".opencode/bin/codex");
    // Found although .opencode/bin is not a Codex candidate, so the home's tool folders must reach
    // the search by being added to PATH.
    EXPECT_EQ(codex_cli_binary(env()), home / ".opencode/bin/codex");
    test::write_executable(home / "bin/grok");
    EXPECT_EQ(find_launch_binary(env(), "grok-build", "grok"), home / "bin/grok");
    // No program named "other" exists anywhere, so the lookup is empty.
    EXPECT_FALSE(find_launch_binary(env(), "grok-build", "other"));
}

TEST_F(CliSearch, LaunchBinaryOfCodexAndClaudeIgnoresTheProgramName) {
    test::write_executable(path_dir / "something");
    // For codex the name "something" is not looked up, even though an executable of that name is
    // on PATH.
    EXPECT_FALSE(find_launch_binary(env(), "codex", "something"));
    test::write_file(home / ".npm/bin/claude", "");
    // claude-code finds a file that is not executable, through the Claude search's own candidate
    // list rather than the name it was given.
    EXPECT_EQ(find_launch_binary(env(), "claude-code", "something"), home / ".npm/bin/claude");
}

}  // namespace
}  // namespace kelvara::agents
