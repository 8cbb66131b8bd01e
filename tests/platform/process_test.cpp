// The process runner: output capture, input, environment, folder, time-out.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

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
