// The process runner: output capture, input, environment, folder, time-out.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

ProcessRequest shell(const std::string& script) {
    ProcessRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", script};
    request.env = {"PATH=/usr/bin:/bin"};
    return request;
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    auto result = run_process(shell("echo out; echo err >&2; exit 3"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->stdout_text, "out\n");
    EXPECT_EQ(result->stderr_text, "err\n");
    ASSERT_TRUE(result->exit_code);
    EXPECT_EQ(*result->exit_code, 3);
    EXPECT_FALSE(result->success());
}

TEST(Process, FeedsLargeInputWhileReadingLargeOutput) {
    // Both directions exceed a pipe buffer: a runner that writes all input
    // before reading would deadlock here.
    std::string input(1 << 20, 'x');
    ProcessRequest request;
    request.program = "/bin/cat";
    request.stdin_text = input;
    request.timeout = std::chrono::seconds(20);
    auto result = run_process(request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success());
    EXPECT_EQ(result->stdout_text.size(), input.size());
}

TEST(Process, WithoutInputTheChildReadsEndOfFile) {
    auto result = run_process(shell("cat; echo done"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_text, "done\n");
}

TEST(Process, GetsExactlyTheGivenEnvironmentAndFolder) {
    test::TempDir dir;
    ProcessRequest request;
    request.program = "/usr/bin/env";
    request.env = {"ONLY=this"};
    auto env_result = run_process(request);
    ASSERT_TRUE(env_result);
    EXPECT_EQ(env_result->stdout_text, "ONLY=this\n");

    ProcessRequest pwd = shell("pwd -P");
    pwd.cwd = dir.path();
    auto pwd_result = run_process(pwd);
    ASSERT_TRUE(pwd_result);
    EXPECT_EQ(pwd_result->stdout_text, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    ProcessRequest request;
    request.program = "/bin/echo";
    request.args = {"$HOME; rm -rf x", "`id`"};
    auto result = run_process(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_text, "$HOME; rm -rf x `id`\n");
}

TEST(Process, TimeOutKillsTheChildAndWhatItStarted) {
    // The grandchild keeps the output pipe open; only killing the whole
    // process group lets the run end.
    ProcessRequest request = shell("sleep 30 & sleep 30; echo never");
    request.timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    auto result = run_process(request);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->success());
    EXPECT_FALSE(result->exit_code);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(Process, ReportsTheEndingSignal) {
    auto result = run_process(shell("kill -TERM $$"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->exit_code);
    EXPECT_EQ(result->signal, 15);
}

TEST(Process, AProgramThatCannotStartIsAnError) {
    ProcessRequest missing;
    missing.program = "/nonexistent/program";
    auto result = run_process(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");

    ProcessRequest relative;
    relative.program = "sh";  // never looked up on PATH
    EXPECT_FALSE(run_process(relative));
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

TEST(Process, EndsWhenTheProgramExitsEvenIfItsChildHoldsThePipes) {
    // The background sleep keeps both pipes open; the wait still ends with
    // the shell, and what it printed is there.
    auto started = std::chrono::steady_clock::now();
    auto result = run_process(shell("echo done; sleep 30 & exit 0"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result->stdout_text, "done\n");
    EXPECT_TRUE(result->success());
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// Whether the process of that id has gone (a zombie left for init counts).
bool process_gone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Process, TheDeadlineHoldsAfterTheProgramClosesItsOutput) {
    // The program closes both pipes and keeps running: it is still killed at
    // the deadline, and the run is a time-out, not a success.
    test::TempDir dir;
    std::filesystem::path pid_file = dir.path() / "pid";
    ProcessRequest request =
        shell("echo $$ > '" + pid_file.string() + "'; exec >&- 2>&-; exec sleep 30");
    request.timeout = std::chrono::milliseconds(500);
    auto start = std::chrono::steady_clock::now();
    auto result = run_process(request);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->success());
    EXPECT_FALSE(result->exit_code);
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    EXPECT_TRUE(process_gone(std::stoi(test::read_file(pid_file))));
}

TEST(Process, AProgramWithoutOutputPipesIsWaitedForToItsExit) {
    // Closing the pipes early does not end the wait: the exit status is the
    // program's own, given once it exits.
    ProcessRequest request = shell("exec >&- 2>&-; sleep 0.3; exit 4");
    request.timeout = std::chrono::seconds(20);
    auto result = run_process(request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->timed_out);
    ASSERT_TRUE(result->exit_code);
    EXPECT_EQ(*result->exit_code, 4);
}

TEST(Process, AFailedWaitIsNoSuccess) {
    // With SIGCHLD ignored the system reaps the child itself, so waiting for
    // it fails: the run must not pass for exit status 0.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    auto result = run_process(shell("exit 0"));
    ::sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success());
    EXPECT_FALSE(result->exit_code);
    EXPECT_EQ(result->wait_error, "No child processes (os error 10)");
}

}  // namespace
}  // namespace kelvara

namespace kelvara {
namespace {

// The "SigBlk:" and "SigIgn:" lines of the program a start function ran,
// as "SigBlk: {bits} SigIgn: {bits}". Signals 32 and 33 are left out:
// glibc keeps them for itself, and its spawn leaves them ignored in the
// child until the child's C library sets them up.
std::string signal_state(const std::function<std::string(const std::string&)>& start) {
    std::string status = start("grep -E '^Sig(Blk|Ign):' /proc/self/status");
    std::istringstream lines(status);
    std::string name, value, out;
    while (lines >> name >> value) {
        unsigned long long bits = std::stoull(value, nullptr, 16) & ~((1ull << 31) | (1ull << 32));
        out += (out.empty() ? "" : " ") + name + " " + std::to_string(bits);
    }
    return out.empty() ? status : out;
}

TEST(Process, ProgramsStartWithNoSignalBlockedOrIgnored) {
    // This process ignores SIGPIPE and, as a parent may leave them, SIGHUP
    // and SIGINT; the starting thread blocks SIGUSR1. None of it reaches the
    // programs it starts.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved_pipe {
    }, saved_hup{}, saved_int{};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved_hup), 0);
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &saved_int), 0);
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask), 0);

    test::TempDir dir;
    const std::string none = "SigBlk: 0 SigIgn: 0";
    EXPECT_EQ(signal_state([](const std::string& command) {
                  ProcessRequest request = shell("exec " + command);
                  request.timeout = std::chrono::seconds(60);
                  auto output = run_process(request);
                  return output ? output->stdout_text : output.error();
              }),
              none)
        << "run_process";
    EXPECT_EQ(signal_state([&](const std::string& command) {
                  auto file = dir / "state";
                  DetachedRequest request;
                  request.program = "/bin/sh";
                  request.args = {"-c", "(" + command + ") > '" + file.string() + ".part'; mv '" +
                                            file.string() + ".part' '" + file.string() + "'"};
                  request.env = {"PATH=/usr/bin:/bin"};
                  auto start = start_detached(request);
                  if (!start) return start.error();
                  for (int wait = 0; wait < 2000 && !std::filesystem::exists(file); ++wait)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  return test::read_file(file);
              }),
              none)
        << "start_detached";

    ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe, nullptr);
    ::sigaction(SIGHUP, &saved_hup, nullptr);
    ::sigaction(SIGINT, &saved_int, nullptr);
}

}  // namespace
}  // namespace kelvara
