// Agent detection through the headless harness, against a temporary home, a
// macOS root and a PATH of fake programs.
#include <gtest/gtest.h>

#include <functional>

#include "agents/locations.hpp"
#include "support/harness.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// Variables that move agents' config locations; run() unsets each one unless the test sets it in
// extra_env, so the developer's environment cannot leak into detection.
const char* const kRelocatingVars[] = {
    "CLAUDE_CONFIG_DIR",   "CLAUDE_USER_DATA_DIR", "CODEX_HOME",       "GROK_HOME",
    "HERMES_HOME",         "KIMI_CODE_HOME",       "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR",
    "PI_CONFIG_DIR",       "OMP_PROFILE",          "PI_PROFILE",       "PI_CODING_AGENT_DIR",
    "CODEBUDDY_CONFIG_DIR"};

// The ids in the order detection lists them; NothingInstalled compares record k with entry k, and
// the array size is the expected list length.
const char* const kAgentIds[] = {
    "claude-code",  "codex",     "grok-build", "opencode",  "openclaw",       "hermes",    "pi",
    "minimax-code", "kimi-code", "oh-my-pi",   "codebuddy", "claude-desktop", "gemini-cli"};

// A fresh home, macOS root and folder of fake programs.
class Sandbox {
public:
    TempDir home;
    TempDir root;
    TempDir bin;
    std::map<std::string, std::string> extra_env;
    int timeout_seconds = 60;

    fs::path support() const { return home / "Library/Application Support"; }

    // The service URL is https plus kTestServiceHost, the host the configured checks look for.
    // extra_env is applied after HOME and PATH, so a test may override those as well.
    HarnessRun run(const std::vector<std::string>& lines) {
        HarnessOptions options;
        options.args = {"--platform",    "mac",
                        "--macos-root",  root.path().string(),
                        "--service-url", std::string("https://") + kTestServiceHost};
        options.env = {{"HOME", home.path().string()}, {"PATH", bin.path().string()}};
        options.timeout_seconds = timeout_seconds;
        for (const auto& [name, value] : extra_env) options.env[name] = value;
        for (const char* name : kRelocatingVars)
            if (!extra_env.count(name)) options.unset_env.push_back(name);
        return run_harness(lines, options);
    }

    // The detect_agents answer.
    Json detect() {
        HarnessRun result = run({request(1, "detect_agents")});
        EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
        return result.answer(1)["ok"];
    }

    static Json agent(const Json& list, const std::string& id) {
        for (const Json& entry : list)
            if (entry["id"] == id) return entry;
        return Json();
    }

    // Ids of the agents reported as installed.
    static std::vector<std::string> installed(const Json& list) {
        std::vector<std::string> ids;
        for (const Json& entry : list)
            if (entry["installed"] == true) ids.push_back(entry["id"]);
        return ids;
    }

    // Writes the profile file named after kProfileId and the library's _meta.json side by side.
    void write_desktop_profile(const std::string& profile, const std::string& meta) {
        fs::path library = support() / "Claude-3p/configLibrary";
        write_file(library / (std::string(agents::claude_desktop::kProfileId) + ".json"), profile);
        write_file(library / "_meta.json", meta);
    }
};

// Each TEST_F gets the Sandbox's temporary folders and helpers as its own members.
class Detection : public ::testing::Test, public Sandbox {};

// The raw stdout search pins the serialized field order of the first record. The loop pins list
// order, restartRequired false for codebuddy only, and kind "desktop" for claude-desktop only.
TEST_F(Detection, NothingInstalled) {
    HarnessRun result = run({request(1, "detect_agents")});
    ASSERT_EQ(result.exit_status, 0);
    // The record's fields in their own order, not sorted.
    std::string first =
        R"({"id":"claude-code","name":"Claude Code","kind":"cli","installed":false,)"
        R"("configPath":")" +
        (home / ".claude/settings.json").string() +
        R"(","configured":false,"restartRequired":true})";
    EXPECT_NE(result.stdout_text.find(first), std::string::npos) << result.stdout_text;

    Json list = result.answer(1)["ok"];
    ASSERT_EQ(list.size(), std::size(kAgentIds));
    const std::pair<const char*, fs::path> paths[] = {
        {"codex", home / ".codex/config.toml"},
        {"grok-build", home / ".grok/config.toml"},
        {"opencode", home / ".config/opencode/opencode.json"},
        {"openclaw", home / ".openclaw/openclaw.json"},
        {"hermes", home / ".hermes/config.yaml"},
        {"pi", home / ".pi/agent/models.json"},
        {"minimax-code", home / ".minimax/config.yaml"},
        {"kimi-code", home / ".kimi-code/config.toml"},
        {"oh-my-pi", home / ".omp/agent/models.yml"},
        {"codebuddy", home / ".codebuddy/models.json"},
        {"claude-desktop", support() / "Claude-3p/claude_desktop_config.json"},
        {"gemini-cli", home / ".gemini/.env"},
    };
    for (std::size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(list[k]["id"], kAgentIds[k]);
        EXPECT_EQ(list[k]["installed"], false) << kAgentIds[k];
        EXPECT_EQ(list[k]["configured"], false) << kAgentIds[k];
        EXPECT_EQ(list[k]["restartRequired"], std::string(kAgentIds[k]) != "codebuddy");
        EXPECT_EQ(list[k]["kind"],
                  std::string(kAgentIds[k]) == "claude-desktop" ? "desktop" : "cli");
    }
    for (const auto& [id, path] : paths)
        EXPECT_EQ(agent(list, id)["configPath"], path.string()) << id;
    EXPECT_EQ(agent(list, "hermes")["name"], "Hermes Agent");
    // Detection writes nothing: the home holds at most the application's own
    // data directory, which start-up creates.
    const fs::path data_dir = support() / "Kelvara Desktop";
    // A path passes if its text is a prefix of the data directory's (home/Library,
    // home/Library/Application Support) or starts with it; anything else, such as a .claude
    // folder, fails.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        const fs::path& p = entry.path();
        bool on_data_dir_path =
            data_dir.string().starts_with(p.string()) || p.string().starts_with(data_dir.string());
        EXPECT_TRUE(on_data_dir_path) << "unexpected " << p;
    }
}

// Each case runs in its own fresh Sandbox, so exactly one probe is present, and the installed list
// must be exactly that one id: no other agent may react to it.
TEST_F(Detection, EachInstallationProbe) {
    struct Case {
        const char* what;
        const char* id;
        std::function<void(Sandbox&)> setup;
    };
    // Each helper returns a setup lambda; the captured name is a string literal, so it outlives
    // the lambda.
    auto dir = [](const char* relative) {
        return [relative](Sandbox& t) { fs::create_directories(t.home / relative); };
    };
    auto program = [](const char* name) {
        return [name](Sandbox& t) { write_executable(t.bin / name); };
    };
    const Case cases[] = {
        {"claude dir", "claude-code", dir(".claude")},
        {"claude program candidate", "claude-code",
         [](Sandbox& t) { write_file(t.home / ".npm-global/bin/claude", ""); }},
        {"codex dir", "codex", dir(".codex")},
        {"codex program", "codex", program("codex")},
        {"codex desktop app", "codex",
         [](Sandbox& t) { fs::create_directories(t.root / "Applications/Codex.app"); }},
        {"grok folder", "grok-build", dir(".grok")},
        {"grok program", "grok-build", program("grok")},
        {"opencode folder", "opencode", dir(".config/opencode")},
        {"opencode program", "opencode", program("opencode")},
        {"openclaw folder", "openclaw", dir(".openclaw")},
        {"openclaw program", "openclaw", program("openclaw")},
        {"hermes folder", "hermes", dir(".hermes")},
        {"hermes program", "hermes", program("hermes")},
        {"pi dir", "pi", dir(".pi/agent")},
        {"pi program", "pi", program("pi")},
        {"minimax dir", "minimax-code", dir(".minimax")},
        {"mcode program", "minimax-code", program("mcode")},
        {"minimax program", "minimax-code", program("minimax")},
        {"kimi folder", "kimi-code", dir(".kimi-code")},
        // Only on the rewritten PATH: detection rewrites it before any lookup.
        {"kimi program in a home tool folder", "kimi-code",
         [](Sandbox& t) { write_executable(t.home / ".local/bin/kimi"); }},
        {"omp dir", "oh-my-pi", dir(".omp/agent")},
        {"omp program", "oh-my-pi", program("omp")},
        {"codebuddy dir", "codebuddy", dir(".codebuddy")},
        {"codebuddy program", "codebuddy", program("codebuddy")},
        {"claude desktop app", "claude-desktop",
         [](Sandbox& t) { fs::create_directories(t.home / "Applications/Claude.app"); }},
        {"gemini dir", "gemini-cli", dir(".gemini")},
        {"gemini program", "gemini-cli", program("gemini")},
    };
    // The fixture's own sandbox is not used here, only the per-case one.
    for (const Case& c : cases) {
        Sandbox sandbox;
        c.setup(sandbox);
        EXPECT_EQ(installed(sandbox.detect()), std::vector<std::string>{c.id}) << c.what;
    }
}

// A fake mdfind under the macOS root prints the app path only when its first argument contains
// "claudefordesktop"; the app sits outside any Applications folder, and detection must still
// report it through that answer.
TEST_F(Detection, DesktopAppsThroughTheMetadataSearch) {
    fs::path apps = home / "Somewhere";
    fs::create_directories(apps / "Claude.app");
    write_executable(root / "usr/bin/mdfind", "case \"$1\" in *claudefordesktop*) echo '" +
                                                  (apps / "Claude.app").string() + "';; esac\n");
    EXPECT_EQ(installed(detect()), std::vector<std::string>{"claude-desktop"});
}

// Configured means the file text contains the service host, even inside a comment of invalid JSON
// as in the claude settings here. Five cases stay unconfigured: a file without the host, a host
// next to a non-UTF-8 byte, a config path that is a folder, a service host where the gateway is
// expected, and an upper-cased spelling.
TEST_F(Detection, ConfiguredWhenTheFileMentionsTheServiceHost) {
    std::string host = kTestServiceHost;
    write_file(home / ".claude/settings.json", "// points at " + host + " only in a comment\n{");
    write_file(home / ".codex/config.toml", "model_provider = \"other.example\"\n");
    write_file(home / ".grok/config.toml", "base_url = \"https://" + host + "\" \xFF\n");
    fs::create_directories(home / ".hermes/config.yaml");  // a folder, not a file
    write_file(home / ".omp/agent/models.yaml", "baseUrl: https://" + host + "/api/v1\n");
    write_file(home / ".gemini/.env", "GOOGLE_GEMINI_BASE_URL=https://" + host + "\n");
    write_file(home / ".codebuddy/models.json",
               R"({"models":[{"url":"https://SERVICE.TEST/api"}]})");

    Json list = detect();
    EXPECT_EQ(agent(list, "claude-code")["configured"], true);
    EXPECT_EQ(agent(list, "codex")["configured"], false);
    EXPECT_EQ(agent(list, "codex")["installed"], true);  // its folder exists
    EXPECT_EQ(agent(list, "grok-build")["configured"], false) << "not UTF-8";
    EXPECT_EQ(agent(list, "hermes")["configured"], false);
    EXPECT_EQ(agent(list, "oh-my-pi")["configured"], true);
    // The oh-my-pi path reported is the .yaml file that exists, not the .yml shown when nothing is
    // installed.
    EXPECT_EQ(agent(list, "oh-my-pi")["configPath"], (home / ".omp/agent/models.yaml").string());
    EXPECT_EQ(agent(list, "gemini-cli")["configured"], false) << "the service is not the gateway";
    EXPECT_EQ(agent(list, "codebuddy")["configured"], false) << "the test is case-sensitive";
}

// A probed file that is a FIFO (no writer), a link to /dev/zero or a socket
// counts as unreadable, and the answer comes at once: a read that waits for
// a writer, or never ends, would hold a pool thread for good.
TEST_F(Detection, SpecialFilesCountAsUnreadable) {
    const std::string host = kTestServiceHost;
    const std::string id(agents::claude_desktop::kProfileId);
    const fs::path library = support() / "Claude-3p/configLibrary";
    write_file(home / ".openclaw/openclaw.json", "{\"baseUrl\": \"https://" + host + "\"}");
    // Every special kind replaces the four probed files. _meta.json points at the profile, so the
    // profile's readability alone decides claude-desktop. openclaw, with a normal file, must still
    // read as configured, and ASSERT_EQ 13 shows every agent answered.
    for (Special kind : kSpecials) {
        SCOPED_TRACE(special_name(kind));
        for (const fs::path& path : {home / ".codex/config.toml", home / ".claude/settings.json",
                                     home / ".gemini/.env", library / (id + ".json")}) {
            fs::remove(path);
            make_special(path, kind);
        }
        write_file(library / "_meta.json", R"({"appliedId":")" + id + "\"}");
        Json list = detect();
        ASSERT_EQ(list.size(), 13u);
        for (const char* agent_id : {"codex", "claude-code", "gemini-cli", "claude-desktop"})
            EXPECT_EQ(agent(list, agent_id)["configured"], false) << agent_id;
        EXPECT_EQ(agent(list, "codex")["installed"], true);
        EXPECT_EQ(agent(list, "codex")["configPath"], (home / ".codex/config.toml").string());
        EXPECT_EQ(agent(list, "openclaw")["configured"], true);
    }
}

// The loopback gateway URL counts as configured, and the order of lines in the file does not
// matter.
TEST_F(Detection, GeminiIsConfiguredForTheGateway) {
    write_file(home / ".gemini/.env",
               "GEMINI_API_KEY=x\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\n");
    EXPECT_EQ(agent(detect(), "gemini-cli")["configured"], true);
}

// Configured needs two things: a profile that is a JSON object whose inferenceProvider is the
// string "gateway", and _meta.json's appliedId equal to kProfileId exactly, case included.
TEST_F(Detection, ClaudeDesktopProfileRules) {
    const std::string id(agents::claude_desktop::kProfileId);
    const std::string gateway = R"({"inferenceProvider":"gateway","name":"x"})";
    const std::string applied = R"({"appliedId":")" + id + R"(","entries":[]})";
    struct Case {
        const char* what;
        std::optional<std::string> profile;
        std::optional<std::string> meta;
        bool configured;
    };
    const Case cases[] = {
        {"gateway profile applied", gateway, applied, true},
        {"another profile applied", gateway,
         R"({"appliedId":"00000000-0000-0000-0000-000000000000"})", false},
        {"applied id in upper case", gateway,
         R"({"appliedId":")" + std::string(id.size(), 'A') + "\"}", false},
        {"not the gateway", R"({"inferenceProvider":"anthropic"})", applied, false},
        {"provider not a string", R"({"inferenceProvider":["gateway"]})", applied, false},
        {"profile not JSON", "{inferenceProvider: gateway", applied, false},
        {"profile not an object", R"(["gateway"])", applied, false},
        {"no profile", std::nullopt, applied, false},
        {"no library index", gateway, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Clears the whole support folder so no file from the previous case survives.
        fs::remove_all(support());
        fs::path library = support() / "Claude-3p/configLibrary";
        if (c.profile) write_file(library / (id + ".json"), *c.profile);
        if (c.meta) write_file(library / "_meta.json", *c.meta);
        Json desktop = agent(detect(), "claude-desktop");
        EXPECT_EQ(desktop["configured"], c.configured) << c.what;
        // The app is not there: never installed, whatever the profile says.
        EXPECT_EQ(desktop["installed"], false) << c.what;
    }
}

// The variable is set, yet the config path stays under Application Support and the profile there
// is still read.
TEST_F(Detection, ClaudeDesktopIgnoresItsUserDataVariable) {
    const std::string id(agents::claude_desktop::kProfileId);
    write_desktop_profile(R"({"inferenceProvider":"gateway"})", R"({"appliedId":")" + id + "\"}");
    fs::create_directories(root / "Applications/Claude.app");
    extra_env["CLAUDE_USER_DATA_DIR"] = (home / "elsewhere").string();
    Json desktop = agent(detect(), "claude-desktop");
    EXPECT_EQ(desktop["installed"], true);
    EXPECT_EQ(desktop["configured"], true);
    EXPECT_EQ(desktop["configPath"], (support() / "Claude-3p/claude_desktop_config.json").string());
}

// An absolute CODEX_HOME moves codex's file, and an empty CLAUDE_CONFIG_DIR acts as unset. A
// relative PI_CODING_AGENT_DIR leaves pi and oh-my-pi without a location: null path and not
// configured, although home/.pi/agent/models.json mentions the host.
TEST_F(Detection, RelocatingVariables) {
    TempDir codex_home;
    write_file(codex_home / "config.toml",
               std::string("base_url = \"https://") + kTestServiceHost + "/api/v1\"\n");
    extra_env["CODEX_HOME"] = codex_home.path().string();
    extra_env["CLAUDE_CONFIG_DIR"] = "";  // empty: as if unset
    extra_env["PI_CODING_AGENT_DIR"] = "relative/agent";
    write_file(home / ".pi/agent/models.json", kTestServiceHost);

    Json list = detect();
    Json codex = agent(list, "codex");
    EXPECT_EQ(codex["configPath"], (codex_home / "config.toml").string());
    EXPECT_EQ(codex["installed"], true);
    EXPECT_EQ(codex["configured"], true);
    EXPECT_EQ(agent(list, "claude-code")["configPath"], (home / ".claude/settings.json").string());
    for (const char* id : {"pi", "oh-my-pi"}) {
        EXPECT_TRUE(agent(list, id)["configPath"].is_null()) << id;
        EXPECT_EQ(agent(list, id)["configured"], false) << id;
        EXPECT_EQ(agent(list, id)["installed"], false) << id;
    }
    // An unresolvable location still lets the PATH probe count.
    write_executable(bin / "pi");
    // The PATH probe alone now makes pi installed.
    EXPECT_EQ(agent(detect(), "pi")["installed"], true);
}

// The profile value "Work" is refused: the path is null, and the existing .omp/agent folder no
// longer counts as installed.
TEST_F(Detection, InvalidOhMyPiProfileGivesANullPath) {
    extra_env["OMP_PROFILE"] = "Work";
    fs::create_directories(home / ".omp/agent");
    Json omp = agent(detect(), "oh-my-pi");
    EXPECT_TRUE(omp["configPath"].is_null());
    EXPECT_EQ(omp["installed"], false);
}

TEST_F(Detection, LaunchStatusCommand) {
    write_executable(bin / "gemini");
    fs::create_directories(root / "Applications/Claude.app");
    HarnessRun result = run({request(1, "launch_status")});
    ASSERT_EQ(result.exit_status, 0);
    Json status = result.answer(1)["ok"];
    // 14 keys: codex-desktop appears here although detection lists 13 agents. The raw text below
    // shows the keys in sorted order.
    ASSERT_EQ(status.size(), 14u);
    EXPECT_EQ(status["gemini-cli"], true);
    EXPECT_EQ(status["claude-desktop"], true);
    EXPECT_EQ(status["codex-desktop"], false);
    EXPECT_NE(result.stdout_text.find(R"("codex":false,"codex-desktop":false,"gemini-cli":true)"),
              std::string::npos);
}

}  // namespace
}  // namespace kelvara::test
