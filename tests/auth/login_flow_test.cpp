// The whole browser sign-in against real parts: the loopback listener, a fake
// opener on PATH that hands the authorization URL to the test (playing the
// browser), the fake service for the exchange, and the credentials file in a
// temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <thread>

#include "auth/callback_page.hpp"
#include "auth/login.hpp"
#include "auth/login_device_name.hpp"
#include "auth/login_form.hpp"
#include "auth/pkce.hpp"
#include "login_test_browser.hpp"
#include "support/fake_service.hpp"
#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::login {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::Reply;
using test::TempDir;
using test_browser::browser_get;

const std::string kOldCredentials =
    "{\n"
    "  \"api-key\": \"sk-old\",\n"
    "  \"device-email\": \"old@example.com\",\n"
    "  \"device-token\": \"old-token\",\n"
    "  \"gateway-token\": \"zvg_old\",\n"
    "  \"other\": \"kept\"\n"
    "}\n";

// A home with an old session stored, and an "open" on PATH that writes the
// URL it is given to a file.
struct SignInWorld {
    TempDir home;
    FakeService service;
    Environment env;

    SignInWorld() {
        auto opener = home / "bin" / "open";
        test::write_file(opener,
                         "#!/bin/sh\nprintf '%s' \"$1\" > \"$URL_FILE.tmp\"\n"
                         "mv \"$URL_FILE.tmp\" \"$URL_FILE\"\n");
        ::chmod(opener.c_str(), 0755);
        env.home = home.path();
        env.vars = std::make_shared<EnvVars>();
        env.vars->set("HOME", home.path().string());
        env.vars->set("PATH", (home / "bin").string() + ":/usr/bin:/bin");
        env.vars->set("URL_FILE", url_file().string());
        env.platform = make_mac_platform(home / "root");
        env.service_base_url = service.base_url();
        env.service_host = "127.0.0.1";
        test::write_file(credentials_file(), kOldCredentials);
    }

    std::filesystem::path url_file() const { return home / "opened-url"; }
    std::filesystem::path credentials_file() const {
        return home / "Library" / "Application Support" / "Kelvara Desktop" / "credentials.json";
    }

    // The URL the opener was given, once it has been (at most a minute: the
    // opener is a program of its own, and a busy machine may start it late).
    std::string opened_url() const {
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(url_file())) return test::read_file(url_file());
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }
};

// The authorization URL taken apart.
struct Authorization {
    std::string path;
    FormPairs pairs;
    std::map<std::string, std::string> values;
    std::uint16_t port = 0;
};

Authorization take_apart(const std::string& url) {
    Authorization a;
    auto question = url.find('?');
    a.path = url.substr(0, question);
    a.pairs = form_parse(url.substr(question + 1));
    for (const auto& [key, value] : a.pairs) a.values[key] = value;
    std::string redirect = a.values["redirect_uri"];
    auto port_start = std::string("http://127.0.0.1:").size();
    a.port = static_cast<std::uint16_t>(std::stoi(redirect.substr(port_start)));
    return a;
}

bool url_safe(const std::string& text) {
    return text.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(LoginFlow, SignsInAndReplacesTheWholeSession) {
    SignInWorld world;
    world.service.on("POST", "/api/desktop/exchange",
                     Reply::json(200, Json{{"token", "new-token"},
                                           {"user", {{"email", "new@example.com"}}},
                                           {"extra", 1}}));
    auto login = std::async(std::launch::async, [&] { return start_login(world.env); });

    Authorization auth = take_apart(world.opened_url());
    EXPECT_EQ(auth.path, world.service.base_url() + "/desktop/authorize");
    std::vector<std::string> keys;
    for (const auto& pair : auth.pairs) keys.push_back(pair.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"redirect_uri", "state", "code_challenge",
                                              "client_id", "device_name"}));
    const std::string redirect = "http://127.0.0.1:" + std::to_string(auth.port) + "/callback";
    EXPECT_EQ(auth.values["redirect_uri"], redirect);
    EXPECT_EQ(auth.values["client_id"], "zavo-desktop");
    EXPECT_EQ(auth.values["device_name"], device_name());
    const std::string state = auth.values["state"];
    EXPECT_EQ(state.size(), 32u);
    EXPECT_TRUE(url_safe(state));
    EXPECT_EQ(auth.values["code_challenge"].size(), 43u);
    EXPECT_TRUE(url_safe(auth.values["code_challenge"]));

    // A stray request gets the failure page and the wait goes on.
    EXPECT_EQ(browser_get(auth.port, "/favicon.ico"), callback_page(false));
    EXPECT_EQ(login.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(browser_get(auth.port, "/callback?state=" + state + "&code=a+b%2Fc"),
              callback_page(true));

    auto result = login.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->logged_in);
    EXPECT_EQ(result->email, "new@example.com");
    // The listener is gone with the sign-in.
    EXPECT_EQ(browser_get(auth.port, "/callback"), "<no listener>");

    auto exchanges = world.service.requests_to("POST", "/api/desktop/exchange");
    ASSERT_EQ(exchanges.size(), 1u);
    const auto& exchange = exchanges[0];
    EXPECT_FALSE(exchange.header("Authorization"));
    EXPECT_EQ(exchange.header("User-Agent").value_or(""), "ZAVO-Desktop/0.2.6");
    EXPECT_EQ(exchange.header("Content-Type").value_or(""), "application/json");
    Json body = exchange.json();
    const std::string verifier = body.value("codeVerifier", "");
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_TRUE(url_safe(verifier));
    EXPECT_EQ(challenge(verifier), auth.values["code_challenge"]);
    EXPECT_EQ(exchange.body,
              "{\"clientId\":\"zavo-desktop\",\"code\":\"a b/c\",\"codeVerifier\":\"" + verifier +
                  "\",\"deviceName\":" + Json(device_name()).dump() + ",\"redirectUri\":\"" +
                  redirect + "\"}");

    EXPECT_EQ(test::read_file(world.credentials_file()),
              "{\n"
              "  \"device-email\": \"new@example.com\",\n"
              "  \"device-token\": \"new-token\",\n"
              "  \"other\": \"kept\"\n"
              "}\n");
}

TEST(LoginFlow, FailuresLeaveTheStoredSessionAlone) {
    struct Case {
        std::string name;
        std::optional<Reply> exchange;  // none: the callback itself fails
        std::string callback_query;     // "{state}" stands for the right state
        std::string answer_page;        // what the browser is shown
        std::string error;              // the sign-in's error, or its prefix with "*"
    };
    const std::string complete = callback_page(true), failed = callback_page(false);
    const Case cases[] = {
        {"state mismatch", std::nullopt, "state=not-it&code=c", failed, "callback state mismatch"},
        {"missing state", std::nullopt, "code=c", failed, "callback is missing state"},
        {"access denied", std::nullopt, "error=access_denied&state={state}&code=c", failed,
         "authorization was not completed: access_denied"},
        {"service error text", Reply::json(400, Json{{"error", "code expired"}}),
         "state={state}&code=c", complete, "authorization failed: code expired"},
        {"service error page", Reply::text(500, "<html>oops</html>", "text/html"),
         "state={state}&code=c", complete, "authorization failed: HTTP 500 Internal Server Error"},
        {"unreadable answer", Reply::json(200, Json{{"token", "t"}}), "state={state}&code=c",
         complete, "invalid exchange response: *"},
        {"no answer", Reply::reset(), "state={state}&code=c", complete,
         "exchange request failed: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInWorld world;
        if (c.exchange) world.service.on("POST", "/api/desktop/exchange", *c.exchange);
        auto login = std::async(std::launch::async, [&] { return start_login(world.env); });
        Authorization auth = take_apart(world.opened_url());

        std::string query = c.callback_query;
        if (auto at = query.find("{state}"); at != std::string::npos)
            query.replace(at, 7, auth.values["state"]);
        EXPECT_EQ(browser_get(auth.port, "/callback?" + query), c.answer_page);

        auto result = login.get();
        ASSERT_FALSE(result.ok());
        if (c.error.back() == '*') {
            EXPECT_EQ(result.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
                << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(world.service.requests_to("POST", "/api/desktop/exchange").size(),
                  c.exchange ? 1u : 0u);
        EXPECT_EQ(test::read_file(world.credentials_file()), kOldCredentials);
    }
}

TEST(LoginFlow, OpenerFailureAndTimeOut) {
    {
        SignInWorld world;
        test::write_file(world.home / "bin" / "open", "#!/bin/sh\nexit 1\n");
        auto result = start_login(world.env);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "could not open the browser: open exited with status 1");
    }
    {
        SignInWorld world;
        LoginTimings quick;
        quick.wait = 300ms;
        auto result = start_login(world.env, quick);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "authorization timed out; please try again");
        EXPECT_EQ(test::read_file(world.credentials_file()), kOldCredentials);
        Authorization auth = take_apart(world.opened_url());
        EXPECT_EQ(browser_get(auth.port, "/callback"), "<no listener>");
    }
}

TEST(LoginFlow, AuthorizeUrl) {
    auto url = authorize_url("https://svc.test", "http://127.0.0.1:4321/callback", "st", "ch",
                             "Zoë's Mac ");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(*url,
              "https://svc.test/desktop/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2F"
              "callback&state=st&code_challenge=ch&client_id=zavo-desktop&device_name=Zo%C3%AB%27s+"
              "Mac+");
    auto bad = authorize_url("not a url", "r", "s", "c", "d");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("invalid authorize URL: ", 0), 0u);
}

// The command as the page calls it, through the headless harness.
TEST(LoginFlow, StartLoginCommandAnswersTheSession) {
    SignInWorld world;
    // No API key stored, so the start-up hook leaves the gateway's port alone.
    test::write_file(world.credentials_file(), "{\"device-token\": \"old-token\"}");
    world.service.on("POST", "/api/desktop/exchange",
                     Reply::json(200, Json{{"token", "t"}, {"user", {{"email", "me@x.test"}}}}));
    test::HarnessOptions options;
    options.args = {"--service-url", world.service.base_url(), "--macos-root",
                    (world.home / "root").string()};
    options.env = {{"HOME", world.home.path().string()},
                   {"PATH", *world.env.vars->get("PATH")},
                   {"URL_FILE", world.url_file().string()}};
    auto run = std::async(std::launch::async, [&] {
        return test::run_harness({test::request(1, "start_login")}, options);
    });
    Authorization auth = take_apart(world.opened_url());
    EXPECT_EQ(browser_get(auth.port, "/callback?code=c&state=" + auth.values["state"]),
              callback_page(true));
    auto harness = run.get();
    EXPECT_EQ(harness.stdout_text,
              "{\"id\":1,\"ok\":{\"loggedIn\":true,\"email\":\"me@x.test\"}}\n")
        << harness.stderr_text;
    EXPECT_EQ(test::read_file(world.credentials_file()),
              "{\n  \"device-email\": \"me@x.test\",\n  \"device-token\": \"t\"\n}\n");
}

}  // namespace
}  // namespace kelvara::login
