// Oh My Pi: providers.kelvara in the models file and modelRoles.default in
// the config file, written together; which file names are used; the
// migration refusal; undo when the second write fails.
#include "agents/oh_my_pi/configurator.hpp"
#include "agents/yaml_read_back.hpp"
#include "support/configure_sandbox.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using Models = std::vector<std::string>;

class OhMyPi : public ConfiguratorTest {
protected:
    fs::path dir() const { return home / ".omp/agent"; }
};

const std::string kFreshModels = R"(providers:
  kelvara:
    baseUrl: https://service.test/api/v1
    apiKey: sk-test-123
    api: openai-completions
    models:
      - id: gpt-x
        name: gpt-x
)";
const std::string kFreshConfig = "modelRoles:\n  default: kelvara/gpt-x\n";

// Each case starts from an empty agent directory. It writes the files in before, configures the
// single model gpt-x, and then checks every file listed in after. The same successful message is
// expected whichever file names end up being used.
TEST_F(OhMyPi, WhichFilesAreWritten) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;
        std::vector<std::pair<std::string, std::string>> after;  // "" = absent
        // True when the reported backup should be the config file's rather than the models file's,
        // because no models file existed beforehand to back up.
        bool backup_is_config;
    };
    // Case two has only the .yaml spellings, so those are edited and no .yml file is created.
    // Config.yaml keeps theme: dark and gets modelRoles appended after it. In case three, the .yml
    // names win even when empty or whitespace-only, and the .yaml files stay byte-identical. Case
    // four keeps the existing smol role and adds default after it. In case five, a null providers
    // or modelRoles value is replaced by a mapping rather than refused.
    const Case cases[] = {
        {"nothing yet", {}, {{"models.yml", kFreshModels}, {"config.yml", kFreshConfig}}, false},
        {"only models.yaml and config.yaml",
         {{"models.yaml", "providers: {}\n"}, {"config.yaml", "theme: dark\n"}},
         {{"models.yaml", kFreshModels},
          {"models.yml", ""},
          {"config.yaml", "theme: dark\n" + kFreshConfig},
          {"config.yml", ""}},
         false},
        {"both spellings: the .yml files are edited",
         {{"models.yml", ""},
          {"models.yaml", "x: 1\n"},
          {"config.yml", "  \n"},
          {"config.yaml", "y: 2\n"}},
         {{"models.yml", kFreshModels},
          {"models.yaml", "x: 1\n"},
          {"config.yml", kFreshConfig},
          {"config.yaml", "y: 2\n"}},
         false},
        {"no models file yet, a config file: its backup is the one named",
         {{"config.yml", "modelRoles:\n  smol: other/mini\n"}},
         {{"models.yml", kFreshModels},
          {"config.yml", "modelRoles:\n  smol: other/mini\n  default: kelvara/gpt-x\n"}},
         true},
        {"null providers and roles become mappings",
         {{"models.yml", "providers:\n"}, {"config.yml", "modelRoles: ~\n"}},
         {{"models.yml", kFreshModels}, {"config.yml", kFreshConfig}},
         false},
    };
    // Clearing the directory first matters because the spelling chosen depends on which files
    // exist, so leftovers from the previous case would change it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir());
        for (const auto& [name, text] : c.before) write_file(dir() / name, text);
        auto result = configure("oh-my-pi", {"gpt-x"});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message, "Restart Oh My Pi to use the new provider.");
        for (const auto& [name, text] : c.after) {
            if (text.empty())
                EXPECT_FALSE(fs::exists(dir() / name)) << name;
            else
                EXPECT_EQ(read_file(dir() / name), text) << name;
        }
        // Only the empty starting state reports no backup. Every other case reports exactly one
        // path, even when two files were edited.
        if (c.before.empty()) {
            EXPECT_FALSE(result->backup_path);
        } else {
            ASSERT_TRUE(result->backup_path);
            // The extra models.yaml suffix lets the .yaml-only case pass, since its models backup
            // takes the spelling that was actually edited.
            EXPECT_TRUE(result->backup_path->ends_with(c.backup_is_config ? "-config.yml"
                                                                          : "-models.yml") ||
                        result->backup_path->ends_with("-models.yaml"))
                << *result->backup_path;
        }
    }
}

// Each case writes both files and expects configure to fail. Both files must keep their exact
// bytes, whichever of the two the error is about.
TEST_F(OhMyPi, RefusalsLeaveBothFilesAlone) {
    // Full paths are built up front because several expected messages name the offending file by
    // its complete path.
    const std::string models = (dir() / "models.yml").string();
    const std::string config = (dir() / "config.yml").string();
    struct Case {
        const char* models;
        const char* config;
        std::string error;
    };
    const Case cases[] = {
        {"providers: [kelvara]\n", "", "providers must be a mapping"},
        {"providers: {}\n", "modelRoles: [default]\n", "modelRoles must be a mapping"},
        {"# nothing but a comment\n", "",
         models + " is not valid YAML; refusing to overwrite it: the file holds no YAML document"},
        {"providers: {}\n", "a: 1\na: 2\n",
         config + " is not valid YAML; refusing to overwrite it: duplicate key \"a\" at line 2, "
                  "column 1"},
        {"- x\n", "", models + " must contain a YAML mapping"},
        {"providers: {}\n", "7\n", config + " must contain a YAML mapping"},
    };
    // The files are overwritten rather than removed each round, so each case sees only its own two
    // files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.models + std::string(" / ") + c.config);
        write_file(dir() / "models.yml", c.models);
        write_file(dir() / "config.yml", c.config);
        auto result = configure("oh-my-pi", {"m"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(read_file(dir() / "models.yml"), c.models);
        EXPECT_EQ(read_file(dir() / "config.yml"), c.config);
    }
}

// A models.json with no models.yml or models.yaml beside it is refused before anything is written.
// The checks after the call confirm that no YAML file and no backup were created.
TEST_F(OhMyPi, NotYetMigrated) {
    write_file(dir() / "models.json", R"({"providers":{"openai":{}}})");
    auto result = configure("oh-my-pi", {"m"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Oh My Pi still has models.json and has not migrated it yet. Start Oh My Pi once so "
              "it creates models.yml, then configure again; creating models.yml now would make "
              "Oh My Pi skip the migration and drop your existing providers.");
    EXPECT_FALSE(fs::exists(dir() / "models.yml"));
    EXPECT_FALSE(fs::exists(dir() / "config.yml"));
    EXPECT_EQ(backups("oh-my-pi").size(), 0u);

    // Once migrated, models.json no longer matters.
    write_file(dir() / "models.yaml", "providers: {}\n");
    EXPECT_TRUE(configure("oh-my-pi", {"m"}));
}

// OMP_PROFILE " team " is accepted with its spaces trimmed, and both files go under
// profiles/team/agent instead of the default directory. Detection follows the same variable: once
// it is cleared, the default directory holds nothing, so the agent is no longer reported as
// configured.
TEST_F(OhMyPi, ProfilesAndLocationErrors) {
    reset_vars({{"OMP_PROFILE", " team "}});
    ASSERT_TRUE(configure("oh-my-pi", {"gpt-x"}));
    EXPECT_EQ(read_file(home / ".omp/profiles/team/agent/models.yml"), kFreshModels);
    EXPECT_EQ(read_file(home / ".omp/profiles/team/agent/config.yml"), kFreshConfig);
    EXPECT_TRUE(detected("oh-my-pi").configured);
    reset_vars({});
    EXPECT_FALSE(detected("oh-my-pi").configured);

    // "Team" is refused even though " team " was accepted. A relative PI_CODING_AGENT_DIR is
    // refused with its own message.
    reset_vars({{"OMP_PROFILE", "Team"}});
    EXPECT_EQ(configure("oh-my-pi", {"m"}).error(), "invalid Oh My Pi profile: Team");
    reset_vars({{"PI_CODING_AGENT_DIR", "rel/dir"}});
    EXPECT_EQ(configure("oh-my-pi", {"m"}).error(),
              "PI_CODING_AGENT_DIR must be an absolute directory");
}

// The config file's write fails after the models file was written: the
// models file gets its old bytes back, or goes away when it was new.
TEST_F(OhMyPi, UndoWhenTheSecondWriteFails) {
    // The undo is checked both when models.yml had earlier content, which must come back byte for
    // byte, and when it was new, in which case it must be gone.
    for (bool models_existed : {true, false}) {
        SCOPED_TRACE(models_existed ? "models file existed" : "models file was new");
        fs::remove_all(dir());
        if (models_existed) write_file(dir() / "models.yml", "providers:\n  openai: {}\n");
        fs::create_directories(dir());
        // Config.yml is a symlink whose target sits under a directory that does not exist. The
        // test expects the config write to fail after the models file was already written.
        fs::create_symlink("missing/config-target.yml", dir() / "config.yml");

        auto result = configure("oh-my-pi", {"m"});
        ASSERT_FALSE(result);
        // The error must name config.yml, so the failure is traced to the second write and not to
        // the models file.
        EXPECT_NE(result.error().find("config.yml"), std::string::npos) << result.error();
        if (models_existed)
            EXPECT_EQ(read_file(dir() / "models.yml"), "providers:\n  openai: {}\n");
        else
            EXPECT_FALSE(fs::exists(dir() / "models.yml"));
    }
}

// Files as users keep them: several providers, model roles, other settings.
const std::string kModels = R"(# Oh My Pi models
providers:
  openai:
    baseUrl: https://api.openai.com/v1
    apiKey: OPENAI_API_KEY
    api: openai-responses
    models:
      - id: gpt-5
        name: GPT-5
        reasoning: true
        contextWindow: 400000
  ollama:
    baseUrl: http://localhost:11434/v1
    api: openai-completions
    models:
      - {id: "qwen3:32b", name: Qwen3 32B}
)";
// Default already points at another provider and must be replaced in place. Theme, the other roles
// and steeringMode keep their positions.
const std::string kConfig = R"(theme: dark
modelRoles:
  smol: openai/gpt-5-mini
  slow: openai/gpt-5
  default: openai/gpt-5
steeringMode: one-at-a-time
)";

// The round trip drops the leading comment and writes the flow-style qwen3:32b id without quotes.
// The new provider is appended after the existing ones. The ids 1.5 and on come out quoted, so
// they stay strings rather than a number and a boolean. The default role takes the first model,
// claude-sonnet-4-5, which also chooses anthropic-messages.
TEST_F(OhMyPi, LivedInFilesRoundTrip) {
    write_file(dir() / "models.yml", kModels);
    write_file(dir() / "config.yml", kConfig);
    const Models models = {"claude-sonnet-4-5", "1.5", "on"};
    ASSERT_TRUE(configure("oh-my-pi", models));
    std::string models_after = read_file(dir() / "models.yml");
    std::string config_after = read_file(dir() / "config.yml");
    EXPECT_EQ(models_after, R"(providers:
  openai:
    baseUrl: https://api.openai.com/v1
    apiKey: OPENAI_API_KEY
    api: openai-responses
    models:
      - id: gpt-5
        name: GPT-5
        reasoning: true
        contextWindow: 400000
  ollama:
    baseUrl: http://localhost:11434/v1
    api: openai-completions
    models:
      - {id: qwen3:32b, name: Qwen3 32B}
  kelvara:
    baseUrl: https://service.test/api/v1
    apiKey: sk-test-123
    api: anthropic-messages
    models:
      - id: claude-sonnet-4-5
        name: claude-sonnet-4-5
      - id: "1.5"
        name: "1.5"
      - id: "on"
        name: "on"
)");
    EXPECT_EQ(config_after, R"(theme: dark
modelRoles:
  smol: openai/gpt-5-mini
  slow: openai/gpt-5
  default: kelvara/claude-sonnet-4-5
steeringMode: one-at-a-time
)");
    // A second configure with the same models must leave both files byte-identical to the first
    // result.
    ASSERT_TRUE(configure("oh-my-pi", models));
    EXPECT_EQ(read_file(dir() / "models.yml"), models_after);
    EXPECT_EQ(read_file(dir() / "config.yml"), config_after);
    EXPECT_EQ(backups("oh-my-pi").size(), 4u);  // two files, twice
    YamlReadBack back(models_after);
    // The non-specific tag "!" is what YAML gives a quoted scalar, so the id "on" at index 2 is
    // read back as a string.
    EXPECT_EQ(back.scalar({"providers", "kelvara", "models", "[2]", "id"}).tag, "!");
    EXPECT_EQ(back.size({"providers", "kelvara", "models"}), 3);
    EXPECT_TRUE(detected("oh-my-pi").configured);
}

}  // namespace
}  // namespace kelvara::test
