// The command bridge: which messages reach the dispatcher, and what the page
// gets back for the ones that don't.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/dispatcher.hpp"
#include "lib/version.hpp"

namespace kelvara::shell {
namespace {

// `exit` throws instead of ending the process, so any command that asks to exit fails the test
// rather than killing it. Throwing satisfies [[noreturn]].
class NoExit final : public AppHandle {
public:
    [[noreturn]] void exit(int) override { throw std::logic_error("exit requested"); }
};

// Only the vars and the platform are set, with no explicit data home.
Environment test_environment() {
    Environment env;
    env.vars = std::make_shared<EnvVars>();
    env.platform = make_linux_platform(std::nullopt);
    return env;
}

// A message must be a JSON object whose "cmd" is a string. "args" may be missing or null, and both
// read as {}; any other non-object args is refused. Every refusal gives the same text, and args
// keep their null members.
TEST(BridgeMessage, Parsing) {
    struct Case {
        const char* text;
        bool ok;
        const char* cmd;
        const char* args;  // compact JSON of the parsed args
    };
    const Case cases[] = {
        {R"({"cmd":"app_version","args":{}})", true, "app_version", "{}"},
        {R"({"cmd":"app_version"})", true, "app_version", "{}"},
        {R"({"cmd":"app_version","args":null})", true, "app_version", "{}"},
        {R"({"args":{"agentId":"codex","cwd":null},"cmd":"launch_agent"})", true, "launch_agent",
         R"({"agentId":"codex","cwd":null})"},
        {R"({"cmd":"x","args":[]})", false, "", ""},
        {R"({"cmd":"x","args":"a"})", false, "", ""},
        {R"({"cmd":7,"args":{}})", false, "", ""},
        {R"({"args":{}})", false, "", ""},
        {R"(["app_version"])", false, "", ""},
        {R"("app_version")", false, "", ""},
        {"", false, "", ""},
        {"{not json", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<BridgeRequest> request = parse_bridge_message(c.text);
        // On a failing case the loop stops here, before the request is read.
        ASSERT_EQ(request.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(request.error(),
                      "invalid bridge message: expected {\"cmd\":name,\"args\":{...}}");
            continue;
        }
        EXPECT_EQ(request->cmd, c.cmd);
        EXPECT_EQ(dump_compact(request->args), c.args);
    }
}

TEST(Bridge, AnswersOnlyThePackagedPage) {
    NoExit app;
    Dispatcher dispatcher(test_environment(), app);
    Bridge bridge(dispatcher);

    struct Case {
        const char* document;
        const char* message;
        Answer expected;
    };
    const std::string refused = "the command bridge only answers the application's own page";
    // A successful answer's text is JSON, so the version comes back quoted.
    const Case cases[] = {
        {"app://localhost/index.html", R"({"cmd":"app_version","args":{}})", {true, "\"0.2.6\""}},
        {"app://localhost/", R"({"cmd":"app_version"})", {true, "\"0.2.6\""}},
        // Names are exact: case and unknown names get the not-found text.
        {"app://localhost/index.html",
         R"({"cmd":"App_version","args":{}})",
         {false, "Command App_version not found"}},
        {"app://localhost/index.html",
         R"({"cmd":"start_the_reactor","args":{"password":"s3cret"}})",
         {false, "Command start_the_reactor not found"}},
        {"app://localhost/index.html",
         "{}",
         {false, "invalid bridge message: expected {\"cmd\":name,\"args\":{...}}"}},
        // Any other document is refused before its message is read.
        {"https://kelvara.app/index.html", R"({"cmd":"app_version"})", {false, refused}},
        {"file:///tmp/index.html", R"({"cmd":"app_version"})", {false, refused}},
        {"app://evil.example/index.html", R"({"cmd":"app_version"})", {false, refused}},
        {"about:blank", R"({"cmd":"app_version"})", {false, refused}},
        {"", R"({"cmd":"app_version"})", {false, refused}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " " + c.message);
        int calls = 0;
        Answer answer;
        // `handle` must call back exactly once per message, whether it answers or refuses.
        bridge.handle(c.document, c.message, [&](Answer a) {
            ++calls;
            answer = std::move(a);
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(answer.ok, c.expected.ok);
        EXPECT_EQ(answer.text, c.expected.text);
        // The unknown command's name is echoed in the not-found text, but its arguments never are.
        EXPECT_EQ(answer.text.find("s3cret"), std::string::npos) << "arguments are never echoed";
    }
}

}  // namespace
}  // namespace kelvara::shell
