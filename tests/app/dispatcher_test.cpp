// The dispatcher: names, argument reading and answers.
#include <gtest/gtest.h>

#include <future>

#include "app/dispatcher.hpp"
#include "app/process_exit.hpp"

namespace kelvara {
namespace {

// Tests the Dispatcher's command lookup and the typed reads of CommandArgs. The Dispatcher is
// built from a test Environment and a NoExit handle, and it answers through a callback. call wraps
// that callback in a promise, so each test can wait for the one answer or see that the name was
// not handled. NoExit throws instead of ending the process, so a command that tries to exit fails
// the test rather than stopping it. The CommandArgs cases cover null, absent and wrongly typed
// values, and errors that name the key and command without quoting the value.
class NoExit final : public AppHandle {
public:
    [[noreturn]] void exit(int) override { throw std::logic_error("exit called"); }
};

// The root is a folder that does not exist, and the service uses the reserved .invalid domain, so
// nothing real is reached.
Environment test_env() {
    Environment env;
    env.vars = std::make_shared<EnvVars>();
    env.platform = make_mac_platform("/nonexistent-root");
    env.service_base_url = "https://service.invalid";
    env.service_host = "service.invalid";
    return env;
}

// Dispatches and waits for the one answer; nullopt when not handled.
std::optional<Answer> call(Dispatcher& d, const std::string& name, Json args = Json::object()) {
    // The promise is shared so that the callback can hold it alive for as long as the dispatcher
    // keeps the callback.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // When dispatch reports the name as unhandled, the future is never waited on.
    if (!d.dispatch(name, std::move(args), [promise](Answer a) { promise->set_value(a); }))
        return std::nullopt;
    return future.get();
}

TEST(Dispatcher, KnownAndUnknownNames) {
    NoExit app;
    Dispatcher d(test_env(), app);

    auto version = call(d, "app_version");
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->ok);
    // The answer text is JSON, hence the version string keeps its quotes.
    EXPECT_EQ(version->text, "\"0.2.6\"");

    // Names compare exactly: case, spacing and unknown names are not handled.
    for (const char* name : {"App_version", "APP_VERSION", "app_version ", "", "no_such_command"})
        EXPECT_FALSE(call(d, name)) << name;
    EXPECT_EQ(not_found_message("App_version"), "Command App_version not found");
}

TEST(CommandArgs, ReadsTypedKeysAndNamesKeyAndCommandOnError) {
    Json args = {{"agentId", "codex"}, {"cwd", nullptr}, {"models", {"a", "b"}},
                 {"password", "hunter2"}, {"body", nullptr}, {"count", 3}};
    CommandArgs a("launch_agent", args);

    EXPECT_EQ(*a.text("agentId"), "codex");
    // The outer Result fails on a wrong type, and the inner optional is empty for both null and
    // absent keys.
    EXPECT_FALSE(a.optional_text("cwd")->has_value());      // null counts as none
    EXPECT_FALSE(a.optional_text("absent")->has_value());   // absent counts as none
    EXPECT_EQ(a.text_list("models")->size(), 2u);
    EXPECT_TRUE(a.any("body")->is_null());                  // null is a value for any()

    struct Case {
        Result<std::string> result;
        const char* key;
    };
    // Each failing read must name both the key and the command.
    for (auto& [result, key] : std::vector<Case>{{a.text("missing"), "missing"},
                                                 {a.text("count"), "count"},
                                                 {a.text("cwd"), "cwd"}}) {
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(key), std::string::npos) << result.error();
        EXPECT_NE(result.error().find("launch_agent"), std::string::npos) << result.error();
    }
    EXPECT_FALSE(a.any("missing").ok());
    EXPECT_FALSE(a.optional_text("count").ok());
    // A list with a non-string item, or a bare string, is rejected as a text list.
    EXPECT_FALSE(CommandArgs("c", Json{{"models", {"a", 1}}}).text_list("models").ok());
    EXPECT_FALSE(CommandArgs("c", Json{{"models", "a"}}).text_list("models").ok());

    // A wrongly typed value is never echoed: it may be a secret.
    auto wrong = CommandArgs("change_password", Json{{"oldPassword", Json::array({"hunter2"})}})
                     .text("oldPassword");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace kelvara
