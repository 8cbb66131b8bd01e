// configure_agent end to end: the headless harness against the fake service,
// then detect_agents; for the gateway agents, a request carrying the token
// that was written into the agent's files goes through the running gateway.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "agents/locations.hpp"
#include "support/fake_service.hpp"
#include "support/harness.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// The key the fake service provisions.
constexpr const char* kServiceKey = "sk-fake-0123456789abcdef";

// SetUp writes a credentials file so the harness runs signed in, and creates an app folder under
// the macOS root so desktop detection reports the app as installed.
class ConfigureThroughHarness : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(support() / "Kelvara Desktop/credentials.json",
                   R"({"device-email":"ann@example.com","device-token":"dt-1"})");
        fs::create_directories(root / "Applications/Claude.app");
    }

    fs::path support() const { return home / "Library/Application Support"; }

    // The harness is pointed at the fake service, the temporary root and this fixture's free port;
    // PATH holds only the empty bin folder, and the two relocating variables are unset so the
    // caller's environment cannot move the config files.
    HarnessOptions options() const {
        HarnessOptions o;
        o.args = {"--service-url", service.base_url(),   "--platform",     "mac",
                  "--macos-root",  root.path().string(), "--gateway-port", std::to_string(port)};
        o.env = {{"HOME", home.path().string()}, {"PATH", bin.path().string()}};
        o.unset_env = {"CLAUDE_CONFIG_DIR", "CLAUDE_USER_DATA_DIR"};
        return o;
    }

    // Returns the first entry whose id matches, or a null Json when none does.
    static Json agent(const Json& list, const std::string& id) {
        for (const Json& entry : list)
            if (entry["id"] == id) return entry;
        return Json();
    }

    // The status of a GET to the running gateway with one extra header.
    long gateway_status(const std::string& target, const std::string& header) const {
        // A status of 0 means the request itself failed, because the response code is read only on
        // CURLE_OK. NOSIGNAL keeps libcurl from using signals for the timeout, and the write
        // callback returns size * n so the body is dropped without curl treating it as a write
        // error.
        CURL* curl = curl_easy_init();
        std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
        curl_slist* headers = curl_slist_append(nullptr, header.c_str());
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION,
            +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return status;
    }

    TempDir home, root, bin;
    FakeService service;
    // Chosen once when the fixture is built; the same port goes to the harness and to
    // gateway_status.
    std::uint16_t port = free_port();
};

TEST_F(ConfigureThroughHarness, ClaudeCode) {
    HarnessSession session(options());
    Json answer =
        session.call(1, "configure_agent",
                     {{"agentId", "claude-code"}, {"models", {"claude-sonnet-4-5", "gpt-5"}}});
    // The whole answer is compared as text, so the key order of the dump is part of the check.
    EXPECT_EQ(answer.dump(),
              R"({"id":1,"ok":{"backupPath":null,"message":"Restart Claude Code (or start a new )"
              R"(session) to use the new gateway.","ok":true,"restartRequired":true}})");
    Json env = Json::parse(read_file(home / ".claude/settings.json"))["env"];
    // This agent receives the service key and the service URL directly; no gateway token is
    // involved.
    EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], kServiceKey);
    EXPECT_EQ(env["ANTHROPIC_BASE_URL"], service.base_url());
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], "gpt-5");
    EXPECT_EQ(Json::parse(read_file(home / ".claude.json"))["hasCompletedOnboarding"], true);

    Json info = agent(session.call(2, "detect_agents")["ok"], "claude-code");
    EXPECT_EQ(info["configured"], true) << info.dump();
    EXPECT_EQ(info["installed"], true);
    // The agents that talk to the service directly do not start the gateway.
    EXPECT_EQ(gateway_status("/v1/models", "x-api-key: none"), 0);
    EXPECT_EQ(session.finish(), 0) << session.stderr_text();
}

TEST_F(ConfigureThroughHarness, GeminiCliThroughTheGateway) {
    HarnessSession session(options());
    Json answer = session.call(1, "configure_agent",
                               {{"agentId", "gemini-cli"}, {"models", {"gemini-2.5-pro", "m2"}}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session.stderr_text();
    EXPECT_EQ(answer["ok"]["message"],
              "ZAVO Desktop must stay running while Gemini CLI uses the local gateway. Start a "
              "new Gemini CLI session.");

    std::string dotenv = read_file(home / ".gemini/.env");
    const std::string key_line = "\nGEMINI_API_KEY=";
    auto at = dotenv.find(key_line);
    ASSERT_NE(at, std::string::npos) << dotenv;
    // A fixed-width slice after the key line; the full-text comparison below then proves the token
    // ends exactly where the next line begins.
    std::string token = dotenv.substr(at + key_line.size(), 47);
    EXPECT_TRUE(token.starts_with("zvg_")) << dotenv;
    EXPECT_EQ(dotenv, "\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:" + std::to_string(port) +
                          "\nGEMINI_API_KEY=" + token + "\nGEMINI_MODEL=gemini-2.5-pro\n");
    // Only the gateway token is written, never the key the service provisioned.
    EXPECT_EQ(dotenv.find(kServiceKey), std::string::npos);

    Json info = agent(session.call(2, "detect_agents")["ok"], "gemini-cli");
    EXPECT_EQ(info["configured"], true) << info.dump();

    // The gateway accepts the token found in the agent's file with 200 and rejects any other value
    // with 401.
    EXPECT_EQ(gateway_status("/v1beta/models", "x-goog-api-key: " + token), 200);
    EXPECT_EQ(gateway_status("/v1beta/models", "x-goog-api-key: zvg_not-the-token"), 401);
    EXPECT_EQ(session.finish(), 0) << session.stderr_text();
}

TEST_F(ConfigureThroughHarness, ClaudeDesktopThroughTheGateway) {
    HarnessSession session(options());
    Json answer = session.call(1, "configure_agent",
                               {{"agentId", "claude-desktop"}, {"models", {"claude-sonnet-4-5"}}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << session.stderr_text();
    // Null because no earlier profile existed to back up.
    EXPECT_EQ(answer["ok"]["backupPath"], nullptr);

    fs::path profile = support() / "Claude-3p/configLibrary" /
                       (std::string(agents::claude_desktop::kProfileId) + ".json");
    Json written = Json::parse(read_file(profile));
    EXPECT_EQ(written["inferenceGatewayBaseUrl"], "http://127.0.0.1:" + std::to_string(port));
    std::string token = written["inferenceGatewayApiKey"];
    EXPECT_TRUE(token.starts_with("zvg_"));

    Json info = agent(session.call(2, "detect_agents")["ok"], "claude-desktop");
    EXPECT_EQ(info["installed"], true) << info.dump();
    EXPECT_EQ(info["configured"], true) << info.dump();

    EXPECT_EQ(gateway_status("/v1/models", "Authorization: Bearer " + token), 200);
    EXPECT_EQ(gateway_status("/v1/models", "Authorization: Bearer zvg_not-the-token"), 401);
    EXPECT_EQ(session.finish(), 0) << session.stderr_text();
}

// Signed out, the call is refused before any work: no agent folder, no backup folder, and not a
// single request reaches the service.
TEST_F(ConfigureThroughHarness, SignedOutTouchesNoFile) {
    fs::remove(support() / "Kelvara Desktop/credentials.json");
    auto run = run_harness(
        {request(1, "configure_agent", {{"agentId", "gemini-cli"}, {"models", {"m1"}}})},
        options());
    EXPECT_EQ(run.stdout_text, R"({"id":1,"err":"not signed in; please sign in again"})"
                               "\n");
    EXPECT_FALSE(fs::exists(home / ".gemini"));
    EXPECT_FALSE(fs::exists(support() / "Kelvara Desktop/backups"));
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace kelvara::test
