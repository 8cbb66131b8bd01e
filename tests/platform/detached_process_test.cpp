// The detached form of the runner: how an early end is reported, what the
// program reads and writes, and that a program left running is collected.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

DetachedRequest detached_shell(const std::string& script, std::chrono::milliseconds grace) {
    DetachedRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", script};
    request.env = {"PATH=/usr/bin:/bin"};
    request.grace = grace;
    return request;
}

// What a file holds once its writer has finished a line, or "" after 5 s.
std::string wait_for_line(const std::filesystem::path& file) {
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        if (!std::filesystem::exists(file)) continue;
        std::string text = test::read_file(file);
        if (!text.empty() && text.back() == '\n') return text;
    }
    return "";
}

TEST(DetachedProcess, ReportsOnlyAnEndWithinTheGracePeriod) {
    struct Case {
        const char* script;
        bool ended;
        std::optional<int> exit_code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", true, 0, 0},
        {"exit 3", true, 3, 0},
        {"kill -TERM $$", true, std::nullopt, 15},
        {"sleep 4", false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto started_at = Clock::now();
        // An early end is reported as soon as it happens, long before a grace
        // period that load cannot use up; a program that is still running is
        // left to run once a short one is over.
        auto grace = c.ended ? 60s : 2s;
        auto start = start_detached(detached_shell(c.script, grace));
        ASSERT_TRUE(start) << start.error();
        EXPECT_EQ(start->ended, c.ended);
        EXPECT_EQ(start->exit_code, c.exit_code);
        EXPECT_EQ(start->signal, c.signal);
        auto took = Clock::now() - started_at;
        if (c.ended) EXPECT_LT(took, 30s);
        if (!c.ended) EXPECT_GE(took, 2s);
    }
}

TEST(DetachedProcess, ReadsAndWritesNothingOfOurs) {
    test::TempDir dir;
    auto file = dir / "fds";
    auto start = start_detached(detached_shell(
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1); printf '%s\\n' \"$fds\" > '" + file.string() +
            ".part' && mv '" + file.string() + ".part' '" + file.string() + "'",
        0ms));
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(wait_for_line(file), "/dev/null\n/dev/null\n");
}

TEST(DetachedProcess, AProgramOfItsOwnSessionWritesNothingOfOursEither) {
    // Its standard error too goes to /dev/null, and it leads a session of
    // its own, away from the terminal this process may have.
    test::TempDir dir;
    auto file = dir / "state";
    DetachedRequest request = detached_shell(
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
        "printf '%s\\n%s %s\\n' \"$fds\" \"$(cut -d' ' -f6 /proc/$$/stat)\" $$ > '" +
            file.string() + ".part' && mv '" + file.string() + ".part' '" + file.string() + "'",
        0ms);
    request.own_session = true;
    auto start = start_detached(request);
    ASSERT_TRUE(start) << start.error();
    std::string state = wait_for_line(file);
    std::istringstream lines(state);
    std::string in, out, error, session, pid;
    lines >> in >> out >> error >> session >> pid;
    EXPECT_EQ(in + " " + out + " " + error, "/dev/null /dev/null /dev/null") << state;
    EXPECT_EQ(session, pid) << state;
    EXPECT_NE(session, std::to_string(::getsid(0))) << state;
}

TEST(DetachedProcess, AProgramLeftRunningIsCollectedWhenItEnds) {
    test::TempDir dir;
    auto file = dir / "pid";
    auto start =
        start_detached(detached_shell("echo $$ > '" + file.string() + "'; sleep 0.3", 0ms));
    ASSERT_TRUE(start) << start.error();
    EXPECT_FALSE(start->ended);
    std::string line = wait_for_line(file);
    ASSERT_FALSE(line.empty());
    pid_t pid = std::stoi(line);
    // Our child stays visible to kill() until it is collected: a zombie
    // would answer forever.
    bool gone = false;
    for (auto until = Clock::now() + 10s; !gone && Clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    EXPECT_TRUE(gone);
}

TEST(DetachedProcess, AProgramThatCannotStartIsAnError) {
    // A relative name is never looked up on PATH.
    for (const char* program : {"/nonexistent/program", "sh"}) {
        DetachedRequest request;
        request.program = program;
        auto start = start_detached(request);
        ASSERT_FALSE(start) << program;
        EXPECT_EQ(start.error(), "No such file or directory (os error 2)");
    }
}

}  // namespace
}  // namespace kelvara
