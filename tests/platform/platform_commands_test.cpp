// The command lines each platform issues for the tool launches and the
// Node.js package install, and the quoting they are built with.
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "platform/shell_quote.hpp"

namespace kelvara {
namespace {

using Argv = std::vector<std::string>;

// Runs `script` with /bin/sh-compatible `shell` and a minimal PATH.
Result<ProcessOutput> run_shell(const char* shell, const std::string& script) {
    ProcessRequest request;
    request.program = shell;
    request.args = {"-c", script};
    request.env = {"PATH=/usr/bin:/bin"};
    return run_process(request);
}

TEST(ShellQuote, SingleQuotesAndAppleScriptStrings) {
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("a b $HOME \"x\""), "'a b $HOME \"x\"'");
    EXPECT_EQ(applescript_quote("say \"hi\" \\ there"), "\"say \\\"hi\\\" \\\\ there\"");
}

TEST(PlatformCommands, MacIssuesTheMacCommandLines) {
    auto mac = make_mac_platform("/fake/root");
    EXPECT_EQ(mac->terminal_command("/t/zavo-desktop-launch/codex.command"),
              (Argv{"open", "-a", "Terminal", "/t/zavo-desktop-launch/codex.command"}));
    EXPECT_EQ(mac->terminal_start(), Platform::TerminalStart::Opener);
    EXPECT_EQ(mac->open_app_command("/Applications/Codex.app"),
              (Argv{"open", "-a", "/Applications/Codex.app"}));
    EXPECT_EQ(*mac->node_package_install_script("/tmp/zavo-node-a1/node-v22.11.0.pkg"),
              "osascript -e 'do shell script \"installer -pkg '\\''/tmp/zavo-node-a1/"
              "node-v22.11.0.pkg'\\'' -target /\" with administrator privileges'");
    // A path with a quote, a double quote, a backslash and a blank comes out
    // whole after the shell, AppleScript and the inner shell have read it.
    const std::string path = "/t/it's \"a\" \\ b.pkg";
    std::string command = *mac->node_package_install_script(path);
    auto script = run_shell("/bin/bash", "osascript() { printf '%s' \"$2\"; }; " + command);
    ASSERT_TRUE(script && script->success());
    const std::string head = "do shell script \"", tail = "\" with administrator privileges";
    std::string text = script->stdout_text;
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    std::string literal = text.substr(head.size(), text.size() - head.size() - tail.size());
    std::string inner;  // the AppleScript string's value
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) ++i;
        inner.push_back(literal[i]);
    }
    auto installed = run_shell(
        "/bin/sh", "installer() { printf '%s|%s|%s|%s' \"$1\" \"$2\" \"$3\" \"$4\"; }; " + inner);
    ASSERT_TRUE(installed && installed->success());
    EXPECT_EQ(installed->stdout_text, "-pkg|" + path + "|-target|/");
}

TEST(PlatformCommands, LinuxStandIns) {
    auto linux = make_linux_platform(std::nullopt);
    // The terminal itself, no shell in between, the launcher an argument.
    EXPECT_EQ(linux->terminal_command("/t/it's x.command"),
              (Argv{"x-terminal-emulator", "-e", "/t/it's x.command"}));
    EXPECT_EQ(linux->terminal_start(), Platform::TerminalStart::Window);
    EXPECT_EQ(linux->open_app_command("/x.app"), (Argv{"xdg-open", "/x.app"}));
    EXPECT_FALSE(linux->node_package_install_script("/t/node.pkg").has_value());
}

}  // namespace
}  // namespace kelvara
