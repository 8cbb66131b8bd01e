// Claude Desktop: the version gate, the app check, the four files written as
// one change with undo, the library index clean-up and the round trip.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agents/claude_desktop/configurator.hpp"
#include "agents/configure.hpp"
#include "agents/locations.hpp"
#include "support/configure_sandbox.hpp"
#include "support/realistic_configs.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using Models = std::vector<std::string>;
using agents::claude_desktop::kProfileId;

// Every successful configure in this file must return this exact message; FilesTable compares
// result->message to it.
constexpr const char* kMessage =
    "ZAVO Desktop must stay running while Claude Desktop uses the local gateway. Quit and reopen "
    "Claude Desktop.";
// Passed as the last argument of configure, and expected verbatim as inferenceGatewayApiKey in
// profile_text.
constexpr const char* kToken = "zvg_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
// The exact text expected for a config that held nothing before: one deploymentMode member set to
// "3p", two-space indent and a trailing newline.
constexpr const char* kModeOnly = "{\n  \"deploymentMode\": \"3p\"\n}\n";

// A Mac with Claude Desktop in /Applications and a PlistBuddy that prints
// what the app's Info.plist holds (here: the version text alone), failing
// like the real tool when the file is missing.
struct Mac : ConfigureSandbox {
    // The app bundle is created so the app check passes by default. The fake PlistBuddy exits 2
    // unless its first two arguments are -c and that Print command. It then prints the file named
    // by its third argument with cat, and cat's error text is dropped, so a missing Info.plist
    // makes it exit nonzero with no output.
    explicit Mac(std::map<std::string, std::string> vars = {}) : ConfigureSandbox(std::move(vars)) {
        fs::create_directories(app());
        write_executable(root / "usr/libexec/PlistBuddy",
                         "[ \"$1\" = -c ] && [ \"$2\" = 'Print :CFBundleShortVersionString' ] "
                         "|| exit 2\nexec cat \"$3\" 2>/dev/null\n");
    }
    // Under the sandbox root, not under home; AppMustBePresent uses the home copy separately.
    fs::path app() const { return root / "Applications/Claude.app"; }
    // PlistBuddy prints this text back unchanged, surrounding spaces included, so a test can check
    // how the version output is trimmed.
    void set_version(const std::string& version) {
        write_file(app() / "Contents/Info.plist", version + "\n");
    }
    fs::path user_config() const { return support() / "Claude/claude_desktop_config.json"; }
    fs::path third_party_config() const {
        return support() / "Claude-3p/claude_desktop_config.json";
    }
    // The library folder holds both our profile and the _meta.json index that lists profiles.
    fs::path library() const { return support() / "Claude-3p/configLibrary"; }
    fs::path profile() const { return library() / (std::string(kProfileId) + ".json"); }
    fs::path meta() const { return library() / "_meta.json"; }
};

// Port 15721 here matches the default of profile_text, so expected profiles line up without
// passing a port twice.
Result<agents::ConfigureResult> run(const Environment& env,
                                    const Models& models = {"claude-sonnet-4-5"},
                                    std::uint16_t port = 15721) {
    return agents::configure(env, "claude-desktop", models, "sk-never-written", port, kToken);
}

std::string profile_text(const std::string& models_json, std::uint16_t port = 15721) {
    return "{\n  \"coworkEgressAllowedHosts\": [\n    \"*\"\n  ],\n"
           "  \"disableDeploymentModeChooser\": true,\n"
           "  \"inferenceGatewayApiKey\": \"" +
           std::string(kToken) +
           "\",\n"
           "  \"inferenceGatewayAuthScheme\": \"bearer\",\n"
           "  \"inferenceGatewayBaseUrl\": \"http://127.0.0.1:" +
           std::to_string(port) +
           "\",\n"
           "  \"inferenceModels\": " +
           models_json +
           ",\n"
           "  \"inferenceProvider\": \"gateway\",\n"
           "  \"modelDiscoveryEnabled\": false\n}\n";
}

// Expected index: appliedId is our profile, and our entry comes last after other_entries. Each of
// those entries must already be rendered and end with ",\n".
std::string index_text(const std::string& other_entries) {
    return "{\n  \"appliedId\": \"" + std::string(kProfileId) + "\",\n  \"entries\": [\n" +
           other_entries + "    {\n      \"id\": \"" + std::string(kProfileId) +
           "\",\n      \"name\": \"Kelvara\"\n    }\n  ]\n}\n";
}

// The table shows that only major version 1 is gated. Under major 1, a minor below 2581, or one
// that is missing, malformed or too large to parse, is too old. Any other major passes, including
// unparsable ones such as "x", "" or "-1", and 11.
TEST(ClaudeDesktop, VersionGate) {
    struct Case {
        std::string_view version;
        bool too_old;
    };
    const Case cases[] = {
        {"1.2580.0", true},
        {"1.2581.0", false},
        {"1.2581", false},
        {"1.9999.1", false},
        {"1", true},
        {"1.", true},
        {"1.x", true},
        {"1.2581x", true},
        {"1..2581", true},
        {"+1.2580", true},
        {"1.+2581", false},
        {"01.0", true},
        {"1.99999999999999999999999", true},
        {"2.0", false},
        {"0.9", false},
        {"x.1", false},
        {"", false},
        {"+", false},
        {"-1.0", false},
        {"11.0", false},
    };
    // The version is streamed into the failure message so a failing row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(agents::claude_desktop::too_old_for_gateway_profiles(c.version), c.too_old)
            << c.version;
}

TEST(ClaudeDesktop, VersionGateRunsPlistBuddyUnderTheMacRoot) {
    {
        Mac mac;
        // The padded text checks that the version is trimmed before the gate: the error below
        // quotes "1.2580.0" without the spaces.
        mac.set_version(" 1.2580.0 ");
        auto result = run(mac.env);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  "Claude Desktop 1.2580.0 is too old for gateway profiles; update it first");
        // A refused version writes nothing at all, not even the Claude-3p folder.
        EXPECT_TRUE(mac.files().empty());
        EXPECT_FALSE(fs::exists(mac.support() / "Claude-3p"));
    }
    {
        Mac mac;
        mac.set_version("1.2581.0");
        EXPECT_EQ(agents::claude_desktop::installed_app_version(mac.env), "1.2581.0");
        EXPECT_TRUE(run(mac.env));
    }
    {
        // No Info.plist (PlistBuddy fails), or no PlistBuddy at all: no gate.
        Mac mac;
        // With no Info.plist the fake tool fails, no version is read, and configuration goes on
        // ungated.
        EXPECT_EQ(agents::claude_desktop::installed_app_version(mac.env), std::nullopt);
        EXPECT_TRUE(run(mac.env));
        fs::remove(mac.root / "usr/libexec/PlistBuddy");
        // An Info.plist saying 1.0 would be too old, but with PlistBuddy gone it is never read.
        mac.set_version("1.0");
        EXPECT_EQ(agents::claude_desktop::installed_app_version(mac.env), std::nullopt);
        EXPECT_TRUE(run(mac.env));
    }
}

TEST(ClaudeDesktop, ConfiguratorsNeverRunTwoAtATime) {
    // PlistBuddy runs first in every call and logs its start and end.
    Mac mac;
    fs::path log = mac.home / "plistbuddy.log";
    // This PlistBuddy ignores its arguments, logs around a 0.2 second sleep and exits 1, so each
    // run reads no version and succeeds. Overlapping runs would interleave the log, for example as
    // start, start, end, end.
    write_executable(mac.root / "usr/libexec/PlistBuddy",
                     "echo start >> '" + log.string() + "'\nsleep 0.2\necho end >> '" +
                         log.string() + "'\nexit 1\n");
    std::vector<std::thread> calls;
    // Atomic because the three threads add to it at the same time.
    std::atomic<int> succeeded = 0;
    for (int i = 0; i < 3; ++i)
        calls.emplace_back([&] { succeeded += run(mac.env) ? 1 : 0; });
    for (auto& call : calls) call.join();
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(read_file(log), "start\nend\nstart\nend\nstart\nend\n");
}

TEST(ClaudeDesktop, AppMustBePresent) {
    Mac mac;
    // With the /Applications bundle gone, the run is refused before any file is written.
    fs::remove_all(mac.app());
    auto result = run(mac.env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Claude Desktop is not installed; install it first");
    EXPECT_TRUE(mac.files().empty());

    // Only in ~/Applications: the gate reads nothing and configuration goes on.
    fs::create_directories(mac.home / "Applications/Claude.app");
    EXPECT_TRUE(run(mac.env));
}

TEST(ClaudeDesktop, FilesTable) {
    struct Case {
        const char* name;
        const char* user_before;  // null: no file
        const char* third_before;
        const char* meta_before;
        std::string user_after;  // when accepted
        std::string third_after;
        std::string meta_after;
        const char* error = nullptr;  // {user}/{third}/{meta}: the file's path
    };
    // This index lists our id twice (once named "Old"), plus a non-object, an entry without an id
    // and one with a numeric id. The expected index drops both of ours, keeps the other four in
    // order and appends ours once.
    const std::string ours_twice = R"({"entries":[{"id":")" + std::string(kProfileId) +
                                   R"(","name":"Old"},{"id":"b","name":"B"},7,{"id":")" +
                                   std::string(kProfileId) + R"("},{"name":"no id"},{"id":5}]})";
    // Results are whole-file bytes with keys sorted. In the second case the user config's members
    // are re-sorted and its deploymentMode is replaced. The 3p config's object-valued mode becomes
    // plain "3p". The index keeps version and has its appliedId overwritten. Error rows check only
    // a prefix, since a parser message follows it.
    const Case cases[] = {
        {"nothing yet", nullptr, nullptr, nullptr, kModeOnly, kModeOnly, index_text("")},
        {"other members kept, mode replaced", R"({"deploymentMode":"1p","b":[1],"a":{}})",
         R"({"deploymentMode":{"x":1}})", R"({"version":2,"appliedId":"other"})",
         "{\n  \"a\": {},\n  \"b\": [\n    1\n  ],\n  \"deploymentMode\": \"3p\"\n}\n", kModeOnly,
         "{\n  \"appliedId\": \"" + std::string(kProfileId) +
             "\",\n  \"entries\": [\n    {\n      \"id\": \"" + std::string(kProfileId) +
             "\",\n      \"name\": \"Kelvara\"\n    }\n  ],\n  \"version\": 2\n}\n"},
        {"our old entries dropped, others kept in order", nullptr, nullptr, ours_twice.c_str(),
         kModeOnly, kModeOnly,
         index_text("    {\n      \"id\": \"b\",\n      \"name\": \"B\"\n    },\n    7,\n"
                    "    {\n      \"name\": \"no id\"\n    },\n    {\n      \"id\": 5\n    },\n")},
        {"entries not an array", nullptr, nullptr, R"({"entries":{}})", "", "", "",
         "Claude configLibrary _meta.json entries must be an array"},
        {"user config not JSON", "{\"a\":", nullptr, nullptr, "", "", "",
         "{user} is not valid JSON; refusing to overwrite it: "},
        {"byte-order mark is not removed here", nullptr, "\xEF\xBB\xBF{}", nullptr, "", "", "",
         "{third} is not valid JSON; refusing to overwrite it: "},
        {"3p config not an object", nullptr, "[]", nullptr, "", "", "",
         "{third} must contain a JSON object"},
        {"index not an object", nullptr, nullptr, "null", "", "", "",
         "{meta} must contain a JSON object"},
        {"index empty", nullptr, nullptr, "", "", "", "",
         "{meta} is not valid JSON; refusing to overwrite it: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mac mac;
        // A null field in the case means that file is left absent.
        if (c.user_before) write_file(mac.user_config(), c.user_before);
        if (c.third_before) write_file(mac.third_party_config(), c.third_before);
        if (c.meta_before) write_file(mac.meta(), c.meta_before);
        auto before = mac.files();
        auto result = run(mac.env, {"m1", "m2", "m3"});
        if (c.error) {
            ASSERT_FALSE(result);
            std::string expected = c.error;
            // Each placeholder occurs at most once in an error, so one replace per word is enough.
            for (auto [word, path] :
                 {std::pair{"{user}", mac.user_config()},
                  std::pair{"{third}", mac.third_party_config()}, std::pair{"{meta}", mac.meta()}})
                if (auto at = expected.find(word); at != std::string::npos)
                    expected.replace(at, std::string_view(word).size(), path.string());
            // Parse errors append the parser's own message, so only the start is compared.
            EXPECT_TRUE(result.error().starts_with(expected)) << result.error();
            // A refusal must leave every sandbox file exactly as the snapshot taken before the
            // run.
            EXPECT_EQ(mac.files(), before);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message, kMessage);
        EXPECT_EQ(read_file(mac.user_config()), c.user_after);
        EXPECT_EQ(read_file(mac.third_party_config()), c.third_after);
        EXPECT_EQ(read_file(mac.profile()),
                  profile_text("[\n    {\n      \"name\": \"m1\"\n    },\n    {\n      \"name\": "
                               "\"m2\"\n    },\n    {\n      \"name\": \"m3\"\n    }\n  ]"));
        EXPECT_EQ(read_file(mac.meta()), c.meta_after);
        // The expected backup is of the first file that existed, in the order user config, 3p
        // config, index. For example, in the "our old entries dropped" case only the index
        // existed, so the backup holds ours_twice; with no file present there is no backup path.
        const char* first = c.user_before    ? c.user_before
                            : c.third_before ? c.third_before
                                             : c.meta_before;
        if (first)
            EXPECT_EQ(read_file(*result->backup_path), first);
        else
            EXPECT_EQ(result->backup_path, std::nullopt);
    }
}

TEST(ClaudeDesktop, ProfileIsWrittenWholeWithTheGatewayPort) {
    Mac mac;
    // The existing profile's foreign members ("mine", a bedrock provider) must vanish: the profile
    // is replaced, not merged.
    write_file(mac.profile(), R"({"inferenceProvider":"bedrock","mine":true})");
    auto result = run(mac.env, {"m1"}, 15999);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(mac.profile()),
              profile_text("[\n    {\n      \"name\": \"m1\"\n    }\n  ]", 15999));
    // The profile was the first file that existed.
    EXPECT_EQ(read_file(*result->backup_path), R"({"inferenceProvider":"bedrock","mine":true})");
    // The port reaches only the profile's base URL, never the user config.
    EXPECT_EQ(read_file(mac.user_config()).find("15999"), std::string::npos);
}

TEST(ClaudeDesktop, UserDataDirMovesOnlyTheFirstFile) {
    Mac mac;
    fs::path moved = mac.home / "claude-data";
    // The variable relocates only the user config; the 3p config and the profile stay under the
    // support folder.
    mac.env.vars->set("CLAUDE_USER_DATA_DIR", moved.string());
    ASSERT_TRUE(run(mac.env));
    EXPECT_EQ(read_file(moved / "claude_desktop_config.json"), kModeOnly);
    EXPECT_FALSE(fs::exists(mac.user_config()));
    EXPECT_EQ(read_file(mac.third_party_config()), kModeOnly);
    EXPECT_TRUE(fs::exists(mac.profile()));
}

TEST(ClaudeDesktop, FailedIndexWriteUndoesTheEarlierFiles) {
    // A dangling link reads as a missing file but cannot be written through.
    Mac mac;
    write_file(mac.user_config(), claude_desktop_config_json());
    write_file(mac.profile(), "{\"mine\":1}");
    // The link's target folder does not exist, so the index write fails after the other files were
    // already written.
    fs::create_symlink(mac.home / "gone/_meta.json", mac.meta());
    auto before = mac.files();
    auto result = run(mac.env);
    ASSERT_FALSE(result);
    // The error comes from resolving the link, with the OS error text appended.
    EXPECT_EQ(result.error(), "resolve symlink " + mac.meta().string() +
                                  " failed: No such file or directory (os error 2)");
    EXPECT_EQ(mac.files(), before);  // the 3p config, new in this call, is gone again
    EXPECT_FALSE(fs::exists(mac.third_party_config()));
    // Undo restores the link itself rather than replacing it with a file.
    EXPECT_TRUE(fs::is_symlink(mac.meta()));
}

TEST(ClaudeDesktop, RoundTripOnRealisticFilesAndDetection) {
    Mac mac;
    mac.set_version("1.2600.3");
    write_file(mac.user_config(), claude_desktop_config_json());
    write_file(mac.third_party_config(), claude_desktop_config_json());
    write_file(mac.meta(), claude_desktop_meta_json());
    const Models models{"claude-sonnet-4-5", "claude-opus-4-1", "gpt-5"};

    auto first = run(mac.env, models);
    ASSERT_TRUE(first) << first.error();
    // The user config is the first file, so the returned backup is its original text.
    ASSERT_TRUE(first->backup_path);
    EXPECT_EQ(read_file(*first->backup_path), claude_desktop_config_json());
    // The two configs of the same name were backed up in the same moment.
    EXPECT_EQ(mac.backups("claude-desktop").size(), 3u);
    const auto after = mac.files();

    Json original = Json::parse(claude_desktop_config_json());
    Json written = Json::parse(read_file(mac.user_config()));
    // Setting the mode back to "1p" makes the written config equal the original, so deploymentMode
    // is the only member that changed.
    EXPECT_EQ(written["deploymentMode"], "3p");
    written["deploymentMode"] = "1p";
    EXPECT_EQ(written, original);
    Json index = Json::parse(read_file(mac.meta()));
    // The index keeps its version and the two existing entries in order, and appends ours third.
    EXPECT_EQ(index["version"], 1);
    ASSERT_EQ(index["entries"].size(), 3u);
    EXPECT_EQ(index["entries"][0]["name"], "Work Bedrock");
    EXPECT_EQ(index["entries"][1]["name"], "Vertex EU");
    EXPECT_EQ(index["entries"][2]["id"], kProfileId);

    auto second = run(mac.env, models);
    ASSERT_TRUE(second) << second.error();
    // The second run leaves every file byte-identical.
    EXPECT_EQ(mac.files(), after);
    // Backups go from 3 to 7: the second run backs up all four files, since the profile now exists
    // too.
    EXPECT_EQ(mac.backups("claude-desktop").size(), 7u);

    // Detection after the runs reports the app both installed and configured.
    agents::AgentInfo info = mac.detected("claude-desktop");
    EXPECT_EQ(info.id, "claude-desktop");
    EXPECT_TRUE(info.installed);
    EXPECT_TRUE(info.configured);
}

}  // namespace
}  // namespace kelvara::test
