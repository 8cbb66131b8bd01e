// The configure entry: the model-list rule, the unknown-agent answer and the
// wire style chosen by the first model.
#include "agents/configure.hpp"
#include "agents/config_run.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {
namespace {

using agents::configure;
using agents::validate_models;

// Cases fix the limits: 1 to 24 models and ids of up to 200 characters. Letters of either case,
// digits, '-', '.', ':' and '_' are accepted, while spaces, '/', '@' and non-ASCII bytes are
// refused. One bad id refuses the whole list.
TEST(ValidateModels, ListSizeAndIdRule) {
    struct Case {
        std::vector<std::string> models;
        const char* error;  // null: accepted
    };
    const std::string max_id(200, 'a');
    const Case cases[] = {
        {{}, "select at least one model (up to 24)"},
        {std::vector<std::string>(24, "m"), nullptr},
        {std::vector<std::string>(25, "m"), "select at least one model (up to 24)"},
        {{max_id}, nullptr},
        {{max_id + "a"}, "invalid model id"},
        {{"Claude-3.5:latest_v2"}, nullptr},
        {{"m", "m"}, nullptr},  // duplicates are kept
        {{""}, "invalid model id"},
        {{"   "}, "invalid model id"},
        {{"a b"}, "invalid model id"},
        {{" a"}, "invalid model id"},
        {{"org/model"}, "invalid model id"},
        {{"model@v1"}, "invalid model id"},
        {{"mod\xC3\xA8le"}, "invalid model id"},
        {{"ok", "bad id"}, "invalid model id"},
    };
    for (const Case& c : cases) {
        Status status = validate_models(c.models);
        // An unexpected acceptance compares "" against the expected error, so the failure shows
        // which message was missing.
        if (c.error)
            EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.models.size();
        else
            EXPECT_TRUE(status.ok()) << status.error();
    }
}

// The model list is checked before the agent is looked up, and agent ids must match exactly, case
// included.
TEST(Configure, UnknownAgentIsNamedAfterTheModelsPass) {
    TempDir home, root;
    Environment env = mac_test_env(home.path(), root.path());
    std::vector<std::string> models{"m1"};
    auto unknown = configure(env, "codex-desktop", models, "key", 15721, "");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unsupported agent: codex-desktop");
    auto exact_case = configure(env, "Claude-Code", models, "key", 15721, "");
    ASSERT_FALSE(exact_case);
    EXPECT_EQ(exact_case.error(), "unsupported agent: Claude-Code");
    // The model list is checked first.
    std::vector<std::string> none;
    EXPECT_EQ(configure(env, "no-such-agent", none, "key", 15721, "").error(),
              "select at least one model (up to 24)");
}

// Only the first model decides, and the test is case-sensitive: "Claude-sonnet-4" is not the
// anthropic style, and a claude id in second place changes nothing.
TEST(Configure, FirstModelChoosesTheWireStyle) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(agents::anthropic_style(V{"claude-sonnet-4", "gpt-5"}));
    EXPECT_FALSE(agents::anthropic_style(V{"Claude-sonnet-4"}));
    EXPECT_FALSE(agents::anthropic_style(V{"gpt-5", "claude-sonnet-4"}));
}

// OrderedJson keeps the declared order ok, message, backupPath, restartRequired; a default result
// has ok and restartRequired true and no backup, which serializes as null.
TEST(ConfigureResult, FieldOrder) {
    agents::ConfigureResult result;
    result.message = "Restart";
    EXPECT_EQ(OrderedJson(result).dump(),
              R"({"ok":true,"message":"Restart","backupPath":null,"restartRequired":true})");
    result.backup_path = "/b/x";
    EXPECT_EQ(OrderedJson(result)["backupPath"], "/b/x");
}

}  // namespace
}  // namespace kelvara::test

namespace kelvara::test {
namespace {

// read_existing returns a Result holding an optional: a missing path is success with nullopt, any
// other failure is an error of the form "read <path> failed: <OS message>".
TEST(ConfigureRun, OnlyAMissingFileReadsAsEmpty) {
    TempDir home;
    write_file(home / "plain", "text");
    std::filesystem::create_directory(home / "folder");
    using agents::ConfigureRun;
    EXPECT_EQ(*ConfigureRun::read_existing(home / "missing"), std::nullopt);
    EXPECT_EQ(**ConfigureRun::read_existing(home / "plain"), "text");
    // Inspecting fails for another reason than absence: a read failure, not empty.
    auto below_file = ConfigureRun::read_existing(home / "plain" / "child");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error(), "read " + (home / "plain/child").string() +
                                      " failed: Not a directory (os error 20)");
    EXPECT_EQ(ConfigureRun::read_existing(home / "folder").error(),
              "read " + (home / "folder").string() + " failed: Is a directory (os error 21)");
}

// Backing up a missing file succeeds but records nothing. After that, the result names the first
// real backup (a.json, not b.json), stored under backups/codex/ with a name ending "-a.json" and
// the original bytes.
TEST(ConfigureRun, ResultNamesTheFirstBackup) {
    TempDir home, root;
    Environment env = mac_test_env(home.path(), root.path());
    write_file(home / "a.json", "{}");
    write_file(home / "b.json", "{}");
    agents::ConfigureRun run(env, "codex");
    ASSERT_TRUE(run.backup(home / "missing.json"));
    EXPECT_EQ(run.result("m").backup_path, std::nullopt);
    ASSERT_TRUE(run.backup(home / "a.json"));
    ASSERT_TRUE(run.backup(home / "b.json"));
    auto result = run.result("m");
    ASSERT_TRUE(result.backup_path);
    EXPECT_NE(result.backup_path->find("/backups/codex/"), std::string::npos);
    EXPECT_TRUE(result.backup_path->ends_with("-a.json")) << *result.backup_path;
    EXPECT_EQ(read_file(*result.backup_path), "{}");
}

}  // namespace
}  // namespace kelvara::test
