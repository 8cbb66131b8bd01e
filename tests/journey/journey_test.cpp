// A new user's whole way through the real window (this suite runs inside
// xvfb-run): the real application, its packaged page and its core, against
// the stand-in service, in a home that holds Claude Code, Codex and Gemini
// CLI as users have them.
//
// kelvara-shell-probe --scenario journey clicks through the page and reports
// what each screen shows; at three points it hands over to this test, which
// looks at the files written so far and, once Gemini CLI is configured, sends
// a Gemini request through the running gateway with what its .env holds.
// Every screen is kept as a screenshot in build/artifacts.
#include <gtest/gtest.h>

#include "lib/version.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "lib/json.hpp"
#include "shell/window_child.hpp"
#include "support/fake_service.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::read_file;
using test::steps_of;

const fs::path kFixtures = KELVARA_JOURNEY_FIXTURES;
const std::string kServiceKey = "sk-fake-0123456789abcdef";

// The stand-in's catalog with a second Anthropic model, so that Claude Code
// can be given two.
Json journey_catalog() {
    Json catalog = test::FakeService::default_catalog();
    catalog["models"].insert(catalog["models"].begin() + 1,
                             Json{{"id", "claude-opus-4-1"},
                                  {"name", "Claude Opus 4.1"},
                                  {"billing", "token"},
                                  {"protocols", {"anthropic"}},
                                  {"recommended", false},
                                  {"inputPricePerMillion", 15},
                                  {"outputPricePerMillion", 75},
                                  {"cachedInputPricePerMillion", 1.5},
                                  {"cacheWriteInputPricePerMillion", 18.75}});
    return catalog;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The value of NAME=value in a dotenv text ("" when absent).
std::string dotenv_value(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    }
    return "";
}

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this suite under xvfb-run";
        service_.on("GET", "/api/desktop/catalog", test::Reply::json(200, journey_catalog()));
        // The running version is the newest: no update banner over the journey.
        service_.on("GET", "/api/desktop/version",
                    test::Reply::json(200, Json{{"latestVersion", APP_VERSION},
                                                {"minSupportedVersion", "0.2.0"},
                                                {"releaseNotes", ""},
                                                {"macos", nullptr},
                                                {"windows", nullptr}}));

        fs::copy(kFixtures / "home", home_.path(), fs::copy_options::recursive);
        // The three command-line tools, installed the way npm leaves them.
        for (const char* tool : {"claude", "codex", "gemini"}) {
            test::write_file(home_ / "bin" / tool, "#!/bin/sh\necho '1.0.0'\n");
            fs::permissions(home_ / "bin" / tool, fs::perms::owner_all);
        }
        // The system opener plays the browser: it fetches the authorization
        // page and follows its redirect to the loopback callback, in the
        // background, as a browser would.
        test::write_file(home_ / "bin" / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (home_ / "opened.txt").string() +
                             "'\n(curl -sS -L --max-time 30 -o '" +
                             (home_ / "callback.html").string() + "' \"$1\" >/dev/null 2>&1 &)\n");
        fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
        fs::create_directories(handover_dir());
        fs::create_directories(artifacts_);
    }

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env{
            {"HOME", home_.path().string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"PATH", (home_ / "bin").string() + ":" + std::getenv("PATH")},
            {"LANG", "C.UTF-8"},
            {"LANGUAGE", "en"},
        };
        for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY",
                                  "HTTPS_PROXY", "ALL_PROXY", "XDG_CONFIG_HOME", "LC_ALL"})
            env[proxy] = "";  // removed
        return env;
    }

    fs::path handover_dir() const { return home_ / "handover"; }
    void hand_back(const std::string& name) { test::write_file(handover_dir() / name, "go"); }

    // Waits until the probe reported this step; false when it ended first.
    bool reached(Child& probe, const std::string& step, std::chrono::seconds limit = 90s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (steps_of(probe.out()).count(step)) return true;
            if (!probe.running()) return steps_of(probe.out()).count(step) > 0;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string expected_claude_settings() const {
        return replace_all(read_file(kFixtures / "expected" / "claude-settings.json"), "@SERVICE@",
                           service_.base_url());
    }

    // POSTs a JSON body with one extra header; the status line and body.
    std::pair<std::string, std::string> post(const std::string& url, const std::string& header,
                                             const Json& body) {
        fs::path body_file = home_ / "request.json";
        test::write_file(body_file, body.dump());
        auto [status, out] =
            test::run_tool({"curl", "-sS", "--noproxy", "*", "--max-time", "20", "-X", "POST", "-H",
                            "Content-Type: application/json", "-H", header, "--data-binary",
                            "@" + body_file.string(), "-w", "\n%{http_code}", url},
                           home_.path());
        if (status != 0) return {"curl failed", out};
        auto cut = out.rfind('\n');
        return {out.substr(cut + 1), out.substr(0, cut)};
    }

    test::FakeService service_;
    test::TempDir home_;
    fs::path artifacts_ = test::artifacts_dir();
    std::uint16_t gateway_port_ = test::free_port();
};

TEST_F(Journey, FromTheLanguageGateToSigningOut) {
    Child probe({KELVARA_SHELL_PROBE_PATH, "--scenario", "journey", "--service",
                 service_.base_url(), "--gateway-port", std::to_string(gateway_port_),
                 "--artifacts", artifacts_.string(), "--handover", handover_dir().string()},
                environment(), home_.path(), "probe-journey");
    // The probe's reports and standard error are kept beside the screenshots.
    struct KeepOutput {
        fs::path from, to;
        ~KeepOutput() {
            std::error_code ec;
            for (const char* ext : {".out", ".err"})
                fs::copy_file(from.string() + ext, to.string() + ext,
                              fs::copy_options::overwrite_existing, ec);
        }
    } keep{home_ / "probe-journey", artifacts_ / "journey-probe"};
    const std::string settings_before = read_file(home_ / ".claude/settings.json");
    const fs::path credentials = home_ / "data" / "Kelvara Desktop" / "credentials.json";

    // Claude Code configured through the dialog: its settings hold exactly
    // the service, the key and the two models, beside everything the user had.
    ASSERT_TRUE(reached(probe, "claudeChecked")) << probe.out() << probe.err();
    std::string settings = read_file(home_ / ".claude/settings.json");
    test::write_file(artifacts_ / "journey-claude-settings.json", settings);
    EXPECT_NE(settings, settings_before);
    EXPECT_EQ(settings, expected_claude_settings());
    EXPECT_EQ(Json::parse(read_file(home_ / ".claude.json"))["hasCompletedOnboarding"], true);
    EXPECT_EQ(Json::parse(read_file(home_ / ".claude.json"))["numStartups"], 37);
    // The browser's code was traded once, before anything was configured.
    std::size_t exchanges = service_.requests_to("POST", "/api/desktop/exchange").size();
    hand_back("claudeChecked");

    // Gemini CLI configured: a Gemini request with the address and token from
    // its .env goes through the running gateway to the service's chat
    // completions and comes back as a Gemini answer.
    ASSERT_TRUE(reached(probe, "geminiRequested")) << probe.out() << probe.err();
    std::string dotenv = read_file(home_ / ".gemini/.env");
    std::string address = dotenv_value(dotenv, "GOOGLE_GEMINI_BASE_URL");
    std::string token = dotenv_value(dotenv, "GEMINI_API_KEY");
    EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(gateway_port_)) << dotenv;
    EXPECT_TRUE(token.starts_with("zvg_")) << dotenv;
    EXPECT_NE(dotenv.find("GOOGLE_CLOUD_PROJECT=my-gcp-project\n"), std::string::npos) << dotenv;
    service_.clear_requests();
    auto [status, answer] =
        post(address + "/v1beta/models/gemini-2.5-pro:generateContent", "x-goog-api-key: " + token,
             Json{{"contents", {{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}}}});
    EXPECT_EQ(status, "200") << answer;
    Json gemini = Json::parse(answer, nullptr, false);
    ASSERT_TRUE(gemini.is_object()) << answer;
    EXPECT_EQ(gemini["candidates"][0]["content"]["parts"][0]["text"], "Hello") << answer;
    EXPECT_EQ(gemini["candidates"][0]["content"]["role"], "model") << answer;
    auto upstream = service_.requests_to("POST", "/api/v1/chat/completions");
    ASSERT_EQ(upstream.size(), 1u);
    EXPECT_EQ(upstream[0].header("Authorization"), "Bearer " + kServiceKey);
    EXPECT_EQ(upstream[0].json()["model"], "gemini-2.5-pro");
    EXPECT_EQ(upstream[0].json()["messages"][0]["content"], "Hi") << upstream[0].body;
    auto [refused, _] =
        post(address + "/v1beta/models/gemini-2.5-pro:generateContent",
             "x-goog-api-key: zvg_not-the-token", Json{{"contents", Json::array()}});
    EXPECT_EQ(refused, "401");
    hand_back("geminiRequested");

    // Configure all: the same selections again leave Claude Code's and Gemini
    // CLI's bytes as they were; Codex now points at the service.
    ASSERT_TRUE(reached(probe, "allChecked")) << probe.out() << probe.err();
    EXPECT_EQ(read_file(home_ / ".claude/settings.json"), expected_claude_settings());
    EXPECT_EQ(read_file(home_ / ".gemini/.env"), dotenv);
    std::string codex = read_file(home_ / ".codex/config.toml");
    EXPECT_NE(codex.find(service_.base_url()), std::string::npos) << codex;
    EXPECT_NE(codex.find("[mcp_servers.github]"), std::string::npos) << codex;
    auto session = Json::parse(read_file(credentials), nullptr, false);
    EXPECT_TRUE(session.is_object() && session.contains("device-token")) << session.dump();
    hand_back("allChecked");

    ASSERT_EQ(probe.wait(60s), 0) << probe.out() << probe.err();
    auto steps = steps_of(probe.out());
    for (const auto& [name, value] : steps)
        EXPECT_FALSE(value.is_object() && value.contains("scriptError")) << name << ": " << value;
    EXPECT_EQ(steps["handedBack"], true);

    // 1. The language gate in the system's language, then the sign-in screen.
    EXPECT_EQ(steps["gate"], (Json{{"heading", "Choose your language"},
                                   {"languages", {"中文", "English", "日本語", "Español"}},
                                   {"preselected", "English"},
                                   {"signInShown", false}}));
    const Json& sign_in = steps["signInScreen"];
    EXPECT_EQ(sign_in["gateShown"], false);
    EXPECT_EQ(sign_in["heading"], "Configure your AI tools in one click");
    EXPECT_EQ(sign_in["button"], true);

    // 2. The browser came back through the loopback callback; the shell shows
    // the balance and the e-mail.
    EXPECT_EQ(steps["signedIn"], (Json{{"signInShown", false},
                                       {"balance", "Balance $42.50"},
                                       {"email", "user@example.com"},
                                       {"signOut", true}}));
    std::string opened = read_file(home_ / "opened.txt");
    EXPECT_TRUE(opened.starts_with(service_.base_url() + "/desktop/authorize?redirect_uri=http"))
        << opened;
    EXPECT_EQ(exchanges, 1u);

    // 3. Every supported tool is listed; the three installed agents are not
    // configured and show the model picked for them from the catalog; the
    // list narrows to them on request.
    const Json& connect = steps["connect"];
    EXPECT_EQ(connect["heading"], "Choose the tools to connect");
    EXPECT_EQ(connect["keyLine"], "API key: sk-fake-****cdef (reusing your existing key)");
    EXPECT_EQ(connect["configureAll"], "Configure all (3)");
    EXPECT_EQ(connect["listHeading"], "All supported tools");
    EXPECT_EQ(connect["everyTool"], 13);
    EXPECT_EQ(connect["installed"], (Json{"claude-code", "codex", "gemini-cli"}));
    EXPECT_EQ(connect["missing"], (Json{"Not installed"}));
    EXPECT_EQ(connect["narrowed"], (Json{{"heading", "Installed tools"},
                                         {"shown", {"claude-code", "codex", "gemini-cli"}}}));
    auto card = [&](const char* name, const char* file, const char* badge, const char* model) {
        return Json{{"name", name},
                    {"badge", badge},
                    {"path", (home_ / file).string()},
                    {"model", std::string("Model: ") + model}};
    };
    // The first recommended model of the whole catalog, until the dialog or
    // configure-all narrows it to what the agent can call.
    EXPECT_EQ(connect["states"]["claude-code"],
              card("Claude Code", ".claude/settings.json", "Not configured", "Claude Sonnet 4.5"));
    EXPECT_EQ(connect["states"]["codex"],
              card("Codex", ".codex/config.toml", "Not configured", "Claude Sonnet 4.5"));
    EXPECT_EQ(connect["states"]["gemini-cli"],
              card("Gemini CLI", ".gemini/.env", "Not configured", "Claude Sonnet 4.5"));

    // 4. The dialog offers Claude Code the Anthropic models; two were ticked,
    // the first is the default; the badge turned.
    const Json& dialog = steps["claudeDialog"];
    EXPECT_EQ(dialog["agent"], "Claude Code");
    EXPECT_EQ(dialog["heading"], "Choose a model");
    EXPECT_EQ(dialog["offered"], (Json{"claude-sonnet-4-5", "claude-opus-4-1"}));
    EXPECT_EQ(dialog["preselected"], (Json{"claude-sonnet-4-5"}));
    EXPECT_EQ(dialog["ticked"], (Json{"claude-sonnet-4-5", "claude-opus-4-1"}));
    EXPECT_EQ(dialog["defaultModel"], "★ Claude Sonnet 4.5Default model");
    EXPECT_EQ(steps["claudeConfigured"]["card"],
              card("Claude Code", ".claude/settings.json", "ZAVO configured",
                   "Claude Sonnet 4.5, Claude Opus 4.1"));
    EXPECT_TRUE(steps["claudeConfigured"]["notice"].get<std::string>().starts_with(
        "Claude Code configured. Previous config backed up to " +
        (home_ / "data" / "Kelvara Desktop" / "backups" / "claude-code").string() + "/"))
        << steps["claudeConfigured"];
    EXPECT_EQ(steps["claudeConfigured"]["error"], nullptr);
    EXPECT_EQ(steps["claudeConfigured"]["noticeInView"], true);

    // 5. Gemini CLI, one model.
    EXPECT_EQ(steps["geminiDialog"]["offered"], (Json{"gemini-2.5-pro"}));
    EXPECT_EQ(steps["geminiDialog"]["ticked"], (Json{"gemini-2.5-pro"}));
    EXPECT_EQ(steps["geminiConfigured"]["card"],
              card("Gemini CLI", ".gemini/.env", "ZAVO configured", "Gemini 2.5 Pro"));
    // Gemini CLI's card lies below the fold: its confirmation, with the
    // reminder to keep the app running, is shown on the card, in view.
    EXPECT_EQ(steps["geminiConfigured"]["noticeInView"], true) << steps["geminiConfigured"];
    EXPECT_EQ(steps["geminiConfigured"]["noticeOnCard"], true) << steps["geminiConfigured"];
    EXPECT_TRUE(steps["geminiConfigured"]["notice"].get<std::string>().ends_with(
        "Restart Gemini CLI to use it. Keep ZAVO Desktop running while you use it."))
        << steps["geminiConfigured"];

    // 5b. Settings, opened after Gemini CLI started the gateway, shows it running.
    EXPECT_EQ(steps["settingsAfterGemini"],
              (Json{{"badge", "Running"},
                    {"line", "Claude Desktop and Gemini CLI use this local port while the app stays open."}}));
    EXPECT_EQ(steps["backToConnect"], (Json{{"top", 0}}));

    // 6. Configure all, then sign out: back at the sign-in screen, and the
    // credentials file no longer holds the session.
    const Json& all = steps["configureAll"];
    EXPECT_EQ(all["notice"],
              "Configured: Claude Code, Codex, Gemini CLI. Restart the tools to use them.");
    EXPECT_EQ(all["error"], nullptr);
    EXPECT_EQ(all["states"]["claude-code"],
              card("Claude Code", ".claude/settings.json", "ZAVO configured",
                   "Claude Sonnet 4.5, Claude Opus 4.1"));
    EXPECT_EQ(all["states"]["codex"],
              card("Codex", ".codex/config.toml", "ZAVO configured", "GPT-5"));
    EXPECT_EQ(all["states"]["gemini-cli"],
              card("Gemini CLI", ".gemini/.env", "ZAVO configured", "Gemini 2.5 Pro"));
    EXPECT_EQ(steps["signedOut"], (Json{{"heading", "Configure your AI tools in one click"},
                                        {"button", true},
                                        {"balanceShown", false},
                                        {"agentsShown", 0}}));
    std::string after = fs::exists(credentials) ? read_file(credentials) : "";
    for (const char* secret : {"device-token", "device-email", "api-key", "gateway-token",
                               "fake-device-token", kServiceKey.c_str()})
        EXPECT_EQ(after.find(secret), std::string::npos) << secret << " in " << after;
    EXPECT_NE(token, "");
    if (!token.empty()) {
        EXPECT_EQ(after.find(token), std::string::npos);
    }

    // A screenshot of every screen.
    for (const auto& [name, value] : steps) {
        if (!name.starts_with("snapshot:")) continue;
        EXPECT_EQ(value, (Json{{"width", 1080}, {"height", 760}, {"written", true}})) << name;
        EXPECT_TRUE(fs::exists(artifacts_ / name.substr(9))) << name;
    }
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const auto& s) { return s.first.starts_with("snapshot:"); }),
              10);
}

}  // namespace
}  // namespace kelvara
