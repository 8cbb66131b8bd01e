// The installer's command runner: a login shell, the output it answers, the
// failure texts and the time-out.
#include "installer/run_command.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

class RunCommand : public ToolMachine {};

TEST_F(RunCommand, AnswersTrimmedOutputOrTheFailureText) {
    fake("brew", "echo '  brewed  '\n");
    struct Row {
        const char* script;
        bool ok;
        std::string answer;
    };
    const Row rows[] = {
        // The login profile puts the fakes first.
        {"brew", true, "brewed"},
        {"printf '\\n\\t out \\n'; echo ignored >&2", true, "out"},
        {"echo word >&2; exit 2", false, "\nword"},
        {"echo ' out '; echo ' err ' >&2; exit 1", false, "out\nerr"},
        {"exit 1", false, "installer exited with exit status: 1"},
        {"echo '   ' ; exit 7", false, "installer exited with exit status: 7"},
        {"kill -9 $$", false, "installer exited with signal: 9 (SIGKILL)"},
    };
    for (const Row& row : rows) {
        auto result = run_command(env(), row.script, std::chrono::seconds(30));
        ASSERT_EQ(result.ok(), row.ok) << row.script;
        EXPECT_EQ(row.ok ? *result : result.error(), row.answer) << row.script;
    }
}

TEST_F(RunCommand, LongFailureKeepsTheLastBytesOnACharacterBoundary) {
    // 1000 three-byte characters: 3000 bytes, the cut falls inside one.
    std::string script = "for i in $(seq 1000); do printf '\\342\\202\\254'; done; echo; exit 1";
    auto result = run_command(env(), script, std::chrono::seconds(30));
    ASSERT_FALSE(result.ok());
    // The text is "€"x1000 + "\n" (empty stderr): 3001 bytes, the last 1500
    // begin inside a character, so the cut moves to the next whole one.
    std::string expected;
    for (int i = 0; i < 499; ++i) expected += "\xE2\x82\xAC";
    expected += "\n";
    EXPECT_EQ(result.error(), expected);
    EXPECT_LE(result.error().size(), 1500u);
}

TEST_F(RunCommand, TimeOutKillsEverythingTheScriptStarted) {
    std::filesystem::path pid_file = home.path() / "child.pid";
    auto result = run_command(env(), "sleep 60 & echo $! > '" + pid_file.string() + "'; wait",
                              std::chrono::seconds(1));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "installer timed out");
    pid_t child = std::stoi(test::read_file(pid_file));
    // Killed with its group; give init a moment to reap it (a zombie is dead).
    auto dead = [&] {
        if (::kill(child, 0) != 0) return true;
        std::string stat = test::read_file("/proc/" + std::to_string(child) + "/stat");
        auto close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 1500 && !gone; ++i) {
        gone = dead();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

TEST_F(RunCommand, AScriptThatClosesItsOutputStillTimesOut) {
    // Closing stdout and stderr does not end the watch: at the deadline the
    // script is killed and the caller hears of the time-out.
    auto started = std::chrono::steady_clock::now();
    auto result = run_command(env(), "exec >/dev/null 2>&1; sleep 30", std::chrono::seconds(1));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "installer timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(RunCommand, AFailedWaitIsAnError) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    auto result = run_command(env(), "echo fine", std::chrono::seconds(30));
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "could not wait for the installer: No child processes (os error 10)");
}

}  // namespace
}  // namespace kelvara::installer
