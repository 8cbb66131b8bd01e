// The agents' configuration locations: defaults, relocating variables, the
// error texts, and the Oh My Pi profile rules.
#include "agents/locations.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::agents {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;
using Operation = std::function<PathResult(const Environment&)>;

// A fixed macOS-style home, so every expected path below is a literal string.
const char* const kHome = "/Users/u";

// Runs one location function against a test environment built from home and vars. It flattens both
// outcomes into a single string, prefixing failures with "error: ", so success and failure cases
// share one table. Passing "" as home simulates a missing home directory.
std::string resolve(const Operation& op, const Vars& vars, fs::path home = kHome) {
    auto result = op(test::mac_test_env(home, "", vars));
    return result ? result->string() : "error: " + result.error();
}

// A relocating variable that is empty counts as unset and falls back to the default. A relative
// CLAUDE_CONFIG_DIR is kept as given, while a relative PI_CODING_AGENT_DIR is refused.
// CLAUDE_CONFIG_DIR also moves .claude.json into itself.
TEST(Locations, DefaultsAndRelocatingVariables) {
    struct Case {
        const char* what;
        Operation op;
        Vars vars;
        std::string expected;
    };
    // On macOS the application data directory is Library/Application Support under home; the
    // desktop paths below are built from it.
    const std::string support = "/Users/u/Library/Application Support";
    // CLAUDE_USER_DATA_DIR moves only user_data_dir; the Claude-3p tree and the profile stay under
    // Application Support. GEMINI_DIR is ignored. A trailing slash in GROK_HOME is absorbed, so
    // "/g/" gives "/g/config.toml". For MiniMax, the first non-empty variable of the two wins.
    const Case cases[] = {
        {"claude config", claude_code::config_dir, {}, "/Users/u/.claude"},
        {"claude config moved", claude_code::config_dir, {{"CLAUDE_CONFIG_DIR", "/c"}}, "/c"},
        {"claude config empty var",
         claude_code::config_dir,
         {{"CLAUDE_CONFIG_DIR", ""}},
         "/Users/u/.claude"},
        {"claude config relative stays",
         claude_code::config_dir,
         {{"CLAUDE_CONFIG_DIR", "rel/dir"}},
         "rel/dir"},
        {"claude json", claude_code::claude_json_path, {}, "/Users/u/.claude.json"},
        {"claude json moved",
         claude_code::claude_json_path,
         {{"CLAUDE_CONFIG_DIR", "/c"}},
         "/c/.claude.json"},
        {"desktop user data", claude_desktop::user_data_dir, {}, support + "/Claude"},
        {"desktop user data moved",
         claude_desktop::user_data_dir,
         {{"CLAUDE_USER_DATA_DIR", "/d"}},
         "/d"},
        {"3p not moved",
         claude_desktop::third_party_dir,
         {{"CLAUDE_USER_DATA_DIR", "/d"}},
         support + "/Claude-3p"},
        {"profile not moved",
         claude_desktop::profile_path,
         {{"CLAUDE_USER_DATA_DIR", "/d"}},
         support + "/Claude-3p/configLibrary/" + std::string(claude_desktop::kProfileId) + ".json"},
        {"library index",
         claude_desktop::meta_path,
         {},
         support + "/Claude-3p/configLibrary/_meta.json"},
        {"codex", codex::codex_dir, {}, "/Users/u/.codex"},
        {"codex moved", codex::codex_dir, {{"CODEX_HOME", "/x"}}, "/x"},
        {"codex empty var", codex::codex_dir, {{"CODEX_HOME", ""}}, "/Users/u/.codex"},
        {"gemini", gemini_cli::gemini_dir, {{"GEMINI_DIR", "/g"}}, "/Users/u/.gemini"},
        {"grok", grok_build::config_path, {}, "/Users/u/.grok/config.toml"},
        {"grok moved", grok_build::config_path, {{"GROK_HOME", "/g/"}}, "/g/config.toml"},
        {"hermes", hermes::config_path, {}, "/Users/u/.hermes/config.yaml"},
        {"hermes moved", hermes::config_path, {{"HERMES_HOME", "/h"}}, "/h/config.yaml"},
        {"kimi", kimi::config_path, {}, "/Users/u/.kimi-code/config.toml"},
        {"kimi moved", kimi::config_path, {{"KIMI_CODE_HOME", "/k"}}, "/k/config.toml"},
        {"minimax", minimax::config_dir, {}, "/Users/u/.minimax"},
        {"minimax first var",
         minimax::config_dir,
         {{"MINIMAX_DATA_DIR", "/m"}, {"MAVIS_DATA_DIR", "/v"}},
         "/m"},
        {"minimax empty first var",
         minimax::config_dir,
         {{"MINIMAX_DATA_DIR", ""}, {"MAVIS_DATA_DIR", "/v"}},
         "/v"},
        {"openclaw", openclaw::config_path, {}, "/Users/u/.openclaw/openclaw.json"},
        {"opencode", opencode::config_path, {}, "/Users/u/.config/opencode/opencode.json"},
        {"pi", pi::agent_dir, {}, "/Users/u/.pi/agent"},
        {"pi moved", pi::agent_dir, {{"PI_CODING_AGENT_DIR", "/p"}}, "/p"},
        {"pi relative",
         pi::agent_dir,
         {{"PI_CODING_AGENT_DIR", "p"}},
         "error: PI_CODING_AGENT_DIR must be an absolute directory"},
        {"codebuddy", codebuddy::dir, {}, "/Users/u/.codebuddy"},
        {"codebuddy moved", codebuddy::dir, {{"CODEBUDDY_CONFIG_DIR", "/b"}}, "/b"},
    };
    // The case name is streamed with each failure so a broken row can be told apart from the rest.
    for (const Case& c : cases) EXPECT_EQ(resolve(c.op, c.vars), c.expected) << c.what;
}

// Each location reports its own text when home is missing. Most use the generic home message, the
// desktop ones report the application data directory, and Grok and Kimi Code name their own config
// directory.
TEST(Locations, ErrorsWithoutAHomeDirectory) {
    struct Case {
        Operation op;
        std::string expected;
    };
    const std::string home = "error: cannot resolve home directory";
    const std::string app_data = "error: cannot resolve the application data directory";
    const Case cases[] = {
        {claude_code::config_dir, home},
        {claude_code::claude_json_path, home},
        {claude_desktop::user_data_dir, app_data},
        {claude_desktop::third_party_dir, app_data},
        {claude_desktop::profile_path, app_data},
        {claude_desktop::meta_path, app_data},
        {codex::codex_dir, home},
        {gemini_cli::gemini_dir, home},
        {grok_build::config_path, "error: cannot resolve the Grok config directory"},
        {hermes::config_path, home},
        {kimi::config_path, "error: cannot resolve the Kimi Code config directory"},
        {minimax::config_dir, home},
        {oh_my_pi::agent_dir, home},
        {oh_my_pi::models_path, home},
        {openclaw::config_path, home},
        {opencode::config_path, home},
        {pi::agent_dir, home},
        {codebuddy::dir, home},
    };
    // An empty home with no variables forces every location onto its fallback path, which then
    // fails.
    for (const Case& c : cases) EXPECT_EQ(resolve(c.op, {}, ""), c.expected);

    // A relocating variable needs no home directory; Oh My Pi always does.
    EXPECT_EQ(resolve(codex::codex_dir, {{"CODEX_HOME", "/x"}}, ""), "/x");
    EXPECT_EQ(resolve(grok_build::config_path, {{"GROK_HOME", "/g"}}, ""), "/g/config.toml");
    EXPECT_EQ(resolve(claude_desktop::user_data_dir, {{"CLAUDE_USER_DATA_DIR", "/d"}}, ""), "/d");
    // Even with an absolute PI_CODING_AGENT_DIR, the Oh My Pi agent directory still fails without
    // home.
    EXPECT_EQ(resolve(oh_my_pi::agent_dir, {{"PI_CODING_AGENT_DIR", "/p"}}, ""), home);
}

// PI_CONFIG_DIR is always placed below home after its leading slashes and backslashes are
// stripped, so "/custom/omp" gives "/Users/u/custom/omp/agent" and "//" gives home itself. A blank
// or non-UTF-8 value falls back to .omp. The profile is trimmed first, and a set OMP_PROFILE, even
// empty or blank, hides PI_PROFILE. "default" means no profile, and a profile ignores
// PI_CODING_AGENT_DIR.
TEST(Locations, OhMyPiAgentDirectory) {
    struct Case {
        const char* what;
        Vars vars;
        std::string expected;
    };
    const Case cases[] = {
        {"default", {}, "/Users/u/.omp/agent"},
        {"config dir is kept below home",
         {{"PI_CONFIG_DIR", "/custom/omp"}},
         "/Users/u/custom/omp/agent"},
        {"leading backslashes go too", {{"PI_CONFIG_DIR", "\\/\\c"}}, "/Users/u/c/agent"},
        {"only slashes: the home itself", {{"PI_CONFIG_DIR", "//"}}, "/Users/u/agent"},
        {"blank config dir", {{"PI_CONFIG_DIR", "   "}}, "/Users/u/.omp/agent"},
        {"config dir not Unicode", {{"PI_CONFIG_DIR", "x\xFF"}}, "/Users/u/.omp/agent"},
        {"profile", {{"OMP_PROFILE", " work "}}, "/Users/u/.omp/profiles/work/agent"},
        {"profile below config dir",
         {{"OMP_PROFILE", "w"}, {"PI_CONFIG_DIR", "cfg"}},
         "/Users/u/cfg/profiles/w/agent"},
        {"PI_PROFILE when OMP_PROFILE is unset",
         {{"PI_PROFILE", "team_2.x"}},
         "/Users/u/.omp/profiles/team_2.x/agent"},
        {"OMP_PROFILE wins",
         {{"OMP_PROFILE", "a"}, {"PI_PROFILE", "b"}},
         "/Users/u/.omp/profiles/a/agent"},
        {"blank OMP_PROFILE shadows PI_PROFILE",
         {{"OMP_PROFILE", "  "}, {"PI_PROFILE", "work"}},
         "/Users/u/.omp/agent"},
        {"empty OMP_PROFILE shadows PI_PROFILE",
         {{"OMP_PROFILE", ""}, {"PI_PROFILE", "work"}},
         "/Users/u/.omp/agent"},
        {"default is no profile", {{"OMP_PROFILE", "default"}}, "/Users/u/.omp/agent"},
        {"profile ignores the agent dir",
         {{"OMP_PROFILE", "p"}, {"PI_CODING_AGENT_DIR", "rel"}},
         "/Users/u/.omp/profiles/p/agent"},
        {"absolute agent dir", {{"PI_CODING_AGENT_DIR", "/a"}}, "/a"},
        {"relative agent dir",
         {{"PI_CODING_AGENT_DIR", "a"}},
         "error: PI_CODING_AGENT_DIR must be an absolute directory"},
        {"invalid profile named trimmed",
         {{"OMP_PROFILE", " Work "}},
         "error: invalid Oh My Pi profile: Work"},
    };
    // Only the Oh My Pi agent directory is exercised here, with the case name attached to each
    // failure.
    for (const Case& c : cases)
        EXPECT_EQ(resolve(oh_my_pi::agent_dir, c.vars), c.expected) << c.what;
}

// Valid names run from 1 up to 64 lowercase letters, digits, '-', '.' and '_'. They must start
// with a letter or digit; ending in '.' is refused but ending in '-' is allowed. Upper case,
// spaces, '/' and bytes above 0x7F are refused.
TEST(Locations, OhMyPiProfileNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"0abc", true},
        {"a-b.c_d", true},
        {"-abc", false},
        {".abc", false},
        {"_abc", false},
        {"abc.", false},
        {"abc-", true},
        {"abC", false},
        {"a b", false},
        {"a/b", false},
        {"\xC3\xA9t\xC3\xA9", false},
    };
    // The raw name is streamed so an unexpected result shows which boundary failed.
    for (const Case& c : cases) EXPECT_EQ(oh_my_pi::valid_profile_name(c.name), c.valid) << c.name;
}

// models.yml is chosen when neither or both files exist, and models.yaml only when it exists
// alone. For opencode, opencode.jsonc wins once it exists beside opencode.json.
TEST(Locations, FilesChosenByExistence) {
    // A real temporary home is used because the choice depends on which files exist on disk.
    test::TempDir home;
    auto env = test::mac_test_env(home.path(), "");

    EXPECT_EQ(*oh_my_pi::models_path(env), home / ".omp/agent/models.yml");
    test::write_file(home / ".omp/agent/models.yaml", "");
    EXPECT_EQ(*oh_my_pi::models_path(env), home / ".omp/agent/models.yaml");
    test::write_file(home / ".omp/agent/models.yml", "");
    EXPECT_EQ(*oh_my_pi::models_path(env), home / ".omp/agent/models.yml");

    test::write_file(home / ".config/opencode/opencode.json", "{}");
    EXPECT_EQ(*opencode::config_path(env), home / ".config/opencode/opencode.json");
    test::write_file(home / ".config/opencode/opencode.jsonc", "{}");
    EXPECT_EQ(*opencode::config_path(env), home / ".config/opencode/opencode.jsonc");
}

// The profile id becomes a file name under configLibrary, so its form is pinned: 36 characters,
// dashes at offsets 8, 13, 18 and 23, and lowercase hex digits everywhere else.
TEST(Locations, ProfileIdIsALowerCaseUuid) {
    std::string_view id = claude_desktop::kProfileId;
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            EXPECT_EQ(id[k], '-');
        } else {
            EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f'));
        }
    }
}

}  // namespace
}  // namespace kelvara::agents
