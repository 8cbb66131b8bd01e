// The application-bundle search and the launch-status map.
#include "platform/app_finder.hpp"

#include <gtest/gtest.h>

#include "installer/launch_status.hpp"
#include "support/machine_fixture.hpp"

namespace kelvara::installer {
namespace {

namespace fs = std::filesystem;

// Each test builds bundles under the fixture's root and home folders and, where it needs the
// metadata search, installs a fake mdfind under root/usr/bin.
class AppBundles : public test::MachineFixture {
protected:
    // A metadata search that records its arguments and prints `output`.
    void fake_mdfind(const std::string& output, int status = 0) {
        // The script writes each argument on its own line to root/mdfind.args, prints output
        // through printf so that escapes such as \n in output become newlines, and exits with
        // status; the args file shows whether the search ran and with what.
        test::write_executable(root / "usr/bin/mdfind", "printf '%s\\n' \"$@\" > \"" +
                                                            (root / "mdfind.args").string() +
                                                            "\"\nprintf '" + output + "'\nexit " +
                                                            std::to_string(status) + "\n");
    }
};

// The bundle in home's Applications is found while it is the only one; once root/Applications
// holds one too, that one wins, so the root folder is checked first.
TEST_F(AppBundles, ApplicationsFoldersComeFirst) {
    fake_mdfind("");
    fs::create_directories(home / "Applications/Claude.app");
    EXPECT_EQ(mac_app_target(env(), "Claude.app", "com.anthropic.claudefordesktop"),
              home / "Applications/Claude.app");
    fs::create_directories(root / "Applications/Claude.app");
    EXPECT_EQ(mac_app_target(env(), "Claude.app", "com.anthropic.claudefordesktop"),
              root / "Applications/Claude.app");
    // mdfind.args is written only when the fake search runs, so its absence shows both lookups
    // were answered from the Applications folders.
    EXPECT_FALSE(fs::exists(root / "mdfind.args"));  // no search was needed
}

TEST_F(AppBundles, MetadataSearchTakesTheFirstExistingDirectory) {
    // A plain file at the root Applications path is not a bundle, so the lookup falls through to
    // the metadata search.
    test::write_file(root / "Applications/Claude.app", "a file, not a bundle");
    fs::path found = home / "Elsewhere/Claude.app";
    fs::create_directories(found);
    test::write_file(home / "Elsewhere/file.app", "");
    // The output holds an empty line, a blank line, a missing path, a regular file, a space-padded
    // directory and a second path; the expected result shows blanks, missing paths and files are
    // skipped, the spaces are trimmed and the first existing directory ends the search before
    // /second.
    fake_mdfind("\\n   \\n/nonexistent/Claude.app\\n" + (home / "Elsewhere/file.app").string() +
                "\\n  " + found.string() + "  \\n/second\\n");
    EXPECT_EQ(mac_app_target(env(), "Claude.app", "com.anthropic.claudefordesktop"), found);
    // The bundle identifier reaches the search as one query argument, single-quoted inside a
    // kMDItemCFBundleIdentifier comparison.
    EXPECT_EQ(test::read_file(root / "mdfind.args"),
              "kMDItemCFBundleIdentifier == 'com.anthropic.claudefordesktop'\n");
}

TEST_F(AppBundles, FailedOrMissingSearchFindsNothing) {
    // With no mdfind under the root, the lookup yields nothing rather than failing.
    EXPECT_FALSE(mac_app_target(env(), "Codex.app", "com.openai.codex"));  // no mdfind
    fs::path found = home / "Elsewhere/Codex.app";
    fs::create_directories(found);
    // An existing directory printed by a search that exits with status 1 is still ignored.
    fake_mdfind(found.string() + "\\n", 1);
    EXPECT_FALSE(mac_app_target(env(), "Codex.app", "com.openai.codex"));
    fake_mdfind("");
    EXPECT_FALSE(mac_app_target(env(), "Codex.app", "com.openai.codex"));
}

// The platform is consulted before any folder: on Linux a bundle in home's Applications is not
// reported.
TEST_F(AppBundles, TheLinuxPlatformHasNoApplicationBundles) {
    Environment linux_env = env();
    linux_env.platform = make_linux_platform(std::nullopt);
    fs::create_directories(home / "Applications/Claude.app");
    EXPECT_FALSE(mac_app_target(linux_env, "Claude.app", "com.anthropic.claudefordesktop"));
}

TEST_F(AppBundles, LaunchStatusHoldsFourteenKeysInOrder) {
    // Codex only inside its app bundle: the program is refused, the app counts.
    fs::create_directories(root / "Applications/Codex.app/Contents/Resources");
    // The program inside the bundle is on PATH, yet the map expects codex false and codex-desktop
    // true: a program inside an app bundle is not counted as the command-line tool, while the
    // bundle counts for the desktop app.
    test::write_executable(root / "Applications/Codex.app/Contents/Resources/codex");
    test::write_executable(path_dir / "minimax");  // the second launch program
    // It is expected as found although the PATH given names only path_dir and the Resources
    // folder.
    test::write_executable(home / ".local/bin/omp");
    Environment e = test::mac_test_env(
        home.path(), root.path(),
        {{"PATH", path_dir.path().string() + ":" +
                      (root / "Applications/Codex.app/Contents/Resources").string()}});

    // The compact dump fixes the key order as well as each value; the keys come out sorted by
    // name.
    OrderedJson status = launch_status(e);
    EXPECT_EQ(dump_compact(status),
              R"({"claude-code":false,"claude-desktop":false,"codebuddy":false,"codex":false,)"
              R"("codex-desktop":true,"gemini-cli":false,"grok-build":false,"hermes":false,)"
              R"("kimi-code":false,"minimax-code":true,"oh-my-pi":true,"openclaw":false,)"
              R"("opencode":false,"pi":false})");
    // A name outside the fourteen keys cannot be launched.
    EXPECT_FALSE(can_launch(e, "unknown"));
}

}  // namespace
}  // namespace kelvara::installer
