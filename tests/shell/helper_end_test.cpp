// Ending WebKit's helper processes at a quit: by their ids, only this
// process's own helpers of the kind asked for, a stopped one included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/helper_processes.hpp"

namespace kelvara::shell {
namespace {

using namespace std::chrono_literals;

// A child process under a command name of its own, stopped or waiting.
pid_t start_child(const char* name, bool stopped) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_NAME, name);
        if (stopped) ::raise(SIGSTOP);
        for (;;) ::pause();
    }
    return pid;
}

bool has(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(HelperEnd, EndsOnlyTheHelpersAskedForEvenWhenStopped) {
    const pid_t page = start_child("WebKitWebProces", true);
    const pid_t network = start_child("WebKitNetworkPr", false);
    const pid_t other = start_child("not-a-helper", false);
    ASSERT_GT(page, 0);
    ASSERT_GT(network, 0);
    ASSERT_GT(other, 0);
    for (int i = 0; i < 500; ++i) {
        auto helpers = running_webkit_helpers();
        if (has(helpers, page) && has(helpers, network)) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(running_webkit_helpers(kWebProcessName), std::vector<pid_t>{page});

    // The page's process, stopped as a hung page may be, ends; the others stay.
    EXPECT_TRUE(end_webkit_helpers(kWebProcessName, 10s, nullptr));
    EXPECT_TRUE(running_webkit_helpers(kWebProcessName).empty());
    EXPECT_EQ(running_webkit_helpers(), std::vector<pid_t>{network});

    EXPECT_TRUE(end_webkit_helpers(kAnyWebKitHelper, 10s, nullptr));
    EXPECT_TRUE(running_webkit_helpers().empty());
    EXPECT_EQ(::kill(other, 0), 0) << "a process that is no helper is left alone";

    int status = 0;
    ASSERT_EQ(::waitpid(page, &status, 0), page);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(::waitpid(network, &status, 0), network);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace kelvara::shell
