// Programs started through the headless harness, which runs the core as the
// application does: a terminal left running does not keep the gateway's
// port from the next start, and a parent that ignores SIGCHLD does not turn
// every started program into a failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "auth/secrets.hpp"
#include "platform/process.hpp"
#include "support/harness.hpp"
#include "support/ports.hpp"
#include "support/test_paths.hpp"
#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

using test::HarnessOptions;
using test::request;

class StartedByTheApp : public ToolMachine {
protected:
    std::vector<std::string> harness_args() const {
        return {"--macos-root", root.path().string(), "--gateway-port", std::to_string(port)};
    }
    std::map<std::string, std::string> harness_env() const {
        return {{"HOME", home.path().string()},
                {"TMPDIR", tmp().string()},
                {"PATH", (home.path() / "sys").string()}};
    }
    HarnessOptions options() const {
        HarnessOptions o;
        o.args = harness_args();
        o.env = harness_env();
        return o;
    }

    std::uint16_t port = test::free_port();
};

TEST_F(StartedByTheApp, AQuitWithATerminalStillOpenLeavesThePortToTheNextStart) {
    ASSERT_TRUE(secrets::set_secret(env(), secrets::kApiKey, "sk-test"));
    fake("codex");
    // "Terminal" stays open after the app has asked for it, as it does while
    // the tool runs in it.
    const auto pid_file = home.path() / "terminal.pid";
    fake("open",
         "/bin/sleep 300 </dev/null >/dev/null 2>&1 & echo $! > '" + pid_file.string() + "'\n");
    {
        test::HarnessSession app(options());
        EXPECT_EQ(app.call(1, "proxy_status")["ok"]["running"], true) << app.stderr_text();
        EXPECT_EQ(
            app.call(2, "launch_agent", {{"agentId", "codex"}, {"cwd", nullptr}})["ok"]["message"],
            "codex started in Terminal.");
        EXPECT_EQ(app.finish(), 0);
    }
    const pid_t terminal = std::stoi(test::read_file(pid_file));
    ASSERT_EQ(::kill(terminal, 0), 0) << "the terminal is meant to outlive the app";

    auto again = test::run_harness({request(1, "proxy_status")}, options());
    EXPECT_EQ(again.answer(1)["ok"],
              Json::parse(R"({"configured":true,"running":true,"error":null})"))
        << again.stdout_text;
    EXPECT_EQ(again.stderr_text, "");
    ::kill(terminal, SIGKILL);
}

TEST_F(StartedByTheApp, AParentThatIgnoresSigchldChangesNoExitStatus) {
    fake("codex");
    fake("open");
    fake_node("20.0.0");
    // An installer that fails in its own words, with a status of its own.
    fake("npm",
         "case \"$1\" in --version) echo 10.2.4 ;; install) echo 'no room' >&2; exit 28 ;; esac\n");
    // bash passes an ignored SIGCHLD on to the program it turns into.
    ProcessRequest app;
    app.program = "/bin/bash";
    app.args = {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", test::headless_path().string()};
    for (const auto& arg : harness_args()) app.args.push_back(arg);
    // Should Node.js look missing, nothing leaves the machine to fetch it.
    app.args.insert(app.args.end(), {"--node-dist-url", "http://127.0.0.1:1/dist/"});
    for (const auto& [name, value] : harness_env()) app.env.push_back(name + "=" + value);
    app.stdin_text = request(1, "launch_agent", {{"agentId", "codex"}, {"cwd", nullptr}}) + "\n" +
                     request(2, "runtime_status") + "\n" +
                     request(3, "install_agent", {{"agentId", "gemini-cli"}}) + "\n";
    app.timeout = std::chrono::seconds(120);
    auto ran = run_process(app);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
    EXPECT_NE(ran->stdout_text.find(
                  R"({"id":1,"ok":{"ok":true,"message":"codex started in Terminal."}})"),
              std::string::npos)
        << ran->stdout_text;
    EXPECT_NE(ran->stdout_text.find(
                  R"({"id":2,"ok":{"nodeVersion":"20.0.0","npmVersion":"10.2.4","ok":true}})"),
              std::string::npos)
        << ran->stdout_text;
    EXPECT_NE(ran->stdout_text.find(R"({"id":3,"err":"\nno room"})"), std::string::npos)
        << ran->stdout_text;
}

}  // namespace
}  // namespace kelvara::installer
