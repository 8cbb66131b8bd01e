// MiniMax Code: the "kelvara" custom provider and defaultModel in
// config.yaml, the data directory's variables, and the lock directory that a
// running MiniMax Code holds: live, stale, dated in the future, a link, and
// released on every way out.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "agents/minimax/config_lock.hpp"
#include "agents/minimax/configurator.hpp"
#include "agents/yaml_read_back.hpp"
#include "support/configure_sandbox.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using Models = std::vector<std::string>;
using std::chrono::seconds;

// The lock sits beside config.yaml as config.yaml.lock. Every helper derives from home, so the
// data-directory variables left unset keep everything under .minimax.
class MiniMax : public ConfiguratorTest {
protected:
    fs::path dir() const { return home / ".minimax"; }
    fs::path config() const { return dir() / "config.yaml"; }
    fs::path lock() const { return dir() / "config.yaml.lock"; }
};

// Dates path (links not followed when no_follow) age seconds back; a
// negative age lies in the future.
void set_age(const fs::path& path, int age, bool no_follow = false) {
    // times[0] is the access time and times[1] the modification time. Both are set to the same
    // moment, so the lock's age comes out as age seconds whichever time is read.
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age;
    times[1] = times[0];
    // With AT_SYMLINK_NOFOLLOW the link itself is dated, leaving its target's times alone. The
    // ASSERT only ends this helper, not the calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, no_follow ? AT_SYMLINK_NOFOLLOW : 0), 0);
}

// The expected file for the models claude-a and b with no prior file. The first model starts with
// "claude", which selects anthropic-messages, and defaultModel names the provider and the first
// model. Each model maps to a name equal to its id.
const std::string kFresh = R"(custom_provider:
  kelvara:
    kind: custom
    enabled: true
    api: anthropic-messages
    options:
      baseURL: https://service.test/api/v1
      apiKey: sk-test-123
    models:
      claude-a:
        name: claude-a
      b:
        name: b
defaultModel: custom_provider:kelvara/claude-a
)";

// A null before means neither the file nor the data directory exists beforehand, so both are
// created and no backup is made. A backup is expected exactly when a file existed.
TEST_F(MiniMax, StartingFilesAndResults) {
    struct Case {
        const char* what;
        const char* before;  // null: no file
        Models models;
        std::string after;
    };
    // The old kelvara entry is replaced where it stood, ahead of other, and other keeps its flow
    // style. A non-claude first model selects openai-completions.
    const Case cases[] = {
        {"no file, no folder", nullptr, {"claude-a", "b"}, kFresh},
        {"another provider stays beside kelvara; an old kelvara is replaced where it stands",
         "defaultModel: other/m\ncustom_provider:\n  kelvara: {kind: old}\n"
         "  other: {kind: custom, enabled: false}\n",
         {"gpt-5"},
         "defaultModel: custom_provider:kelvara/gpt-5\ncustom_provider:\n  kelvara:\n"
         "    kind: custom\n    enabled: true\n    api: openai-completions\n    options:\n"
         "      baseURL: https://service.test/api/v1\n      apiKey: sk-test-123\n"
         "    models:\n      gpt-5:\n        name: gpt-5\n"
         "  other: {kind: custom, enabled: false}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) write_file(config(), c.before);
        auto result = configure("minimax-code", c.models);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->message, "Restart MiniMax Code to use the new provider.");
        EXPECT_EQ(result->backup_path.has_value(), c.before != nullptr);
        EXPECT_EQ(read_file(config()), c.after);
        // After every successful run the lock directory must be gone.
        EXPECT_FALSE(fs::exists(lock()));
    }
    // The boolean reads back as a boolean, the model text as a string.
    ReadBack enabled = read_back(read_file(config()), {"custom_provider", "kelvara", "enabled"});
    EXPECT_EQ(enabled.text, "true");
    EXPECT_EQ(enabled.tag, "?");
}

// Each refusal must leave the file byte for byte as it was and must still remove the lock it took.
// Unlike the TOML agents, an empty file is an error here, and a key with no value is not a
// mapping.
TEST_F(MiniMax, RefusalsReleaseTheLock) {
    const std::string path = config().string();
    struct Case {
        const char* before;
        std::string error;
    };
    const Case cases[] = {
        {"",
         path + " is not valid YAML; refusing to overwrite it: the file holds no YAML document"},
        {"a: [\n", path + " is not valid YAML; refusing to overwrite it: flow sequence without a "
                          "closing bracket at line 2, column 1"},
        {"just text\n", path + " must contain a YAML mapping"},
        {"custom_provider:\n", "custom_provider must be a mapping"},
        {"custom_provider: [kelvara]\n", "custom_provider must be a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        write_file(config(), c.before);
        auto result = configure("minimax-code", {"m"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(read_file(config()), c.before);
        EXPECT_FALSE(fs::exists(lock()));
    }
}

// An empty MINIMAX_DATA_DIR yields to MAVIS_DATA_DIR, and a non-empty one wins over it.
TEST_F(MiniMax, DataDirectoryVariables) {
    TempDir minimax, mavis;
    reset_vars({{"MINIMAX_DATA_DIR", ""}, {"MAVIS_DATA_DIR", mavis.path()}});
    ASSERT_TRUE(configure("minimax-code", {"m"}));
    EXPECT_TRUE(fs::exists(mavis / "config.yaml"));
    reset_vars({{"MINIMAX_DATA_DIR", minimax.path()}, {"MAVIS_DATA_DIR", mavis.path()}});
    ASSERT_TRUE(configure("minimax-code", {"m"}));
    EXPECT_TRUE(fs::exists(minimax / "config.yaml"));

    // A missing data directory is made before the lock is taken.
    fs::path nested = minimax / "a/b";
    reset_vars({{"MINIMAX_DATA_DIR", nested.string()}});
    ASSERT_TRUE(configure("minimax-code", {"m"}));
    EXPECT_TRUE(fs::exists(nested / "config.yaml"));
    EXPECT_TRUE(detected("minimax-code").configured);

    // A regular file where a directory is needed makes directory creation fail, and the OS error
    // text is passed through inside the message.
    write_file(minimax / "blocker", "a file");
    reset_vars({{"MINIMAX_DATA_DIR", (minimax / "blocker/sub").string()}});
    EXPECT_EQ(configure("minimax-code", {"m"}).error(),
              "cannot create MiniMax Code config directory: Not a directory (os error 20)");
}

// Each starting lock: whether configuring goes ahead, and what is left.
TEST_F(MiniMax, LockAges) {
    const std::string live = "MiniMax Code is running and holds a config lock; close it and retry.";
    struct Case {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> make;
        bool goes_ahead;
    };
    const Case cases[] = {
        {"a lock modified 5 seconds ago",
         [](const fs::path& lock, const fs::path&) {
             fs::create_directory(lock);
             set_age(lock, 5);
         },
         false},
        {"a lock dated a minute in the future",
         [](const fs::path& lock, const fs::path&) {
             fs::create_directory(lock);
             set_age(lock, -60);
         },
         false},
        {"a link to nothing: its age cannot be read",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere / "gone", lock);
         },
         false},
        {"a link to a fresh folder, the link itself old",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_directory(elsewhere / "target");
             fs::create_directory_symlink(elsewhere / "target", lock);
             set_age(lock, 60, true);
         },
         false},
        {"a lock 30 seconds old, with a file inside",
         [](const fs::path& lock, const fs::path&) {
             write_file(lock / "pid", "4242");
             set_age(lock, 30);
         },
         true},
        {"a stale lock that is a regular file",
         [](const fs::path& lock, const fs::path&) {
             write_file(lock, "");
             set_age(lock, 30);
         },
         true},
        {"a link to an old folder: the link goes, the folder stays",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_directory(elsewhere / "target");
             write_file(elsewhere / "target/keep", "x");
             set_age(elsewhere / "target", 60);
             fs::create_directory_symlink(elsewhere / "target", lock);
         },
         true},
    };
    // Each case starts from a fresh data directory holding a known config. Link targets live in a
    // separate temporary directory so removing the data directory cannot reach them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir elsewhere;
        fs::remove_all(dir());
        fs::create_directories(dir());
        write_file(config(), "theme: dark\n");
        c.make(lock(), elsewhere.path());
        auto result = configure("minimax-code", {"m"});
        if (c.goes_ahead) {
            ASSERT_TRUE(result) << result.error();
            // is_symlink is checked as well because exists follows links and reports false for a
            // dangling one.
            EXPECT_FALSE(fs::exists(lock()) || fs::is_symlink(lock()));
            EXPECT_NE(read_file(config()).find("kelvara"), std::string::npos);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), live);
            EXPECT_TRUE(fs::exists(lock()) || fs::is_symlink(lock()));
            EXPECT_EQ(read_file(config()), "theme: dark\n");
        }
    }
    // Only the calls that went ahead took a backup.
    EXPECT_EQ(backups("minimax-code").size(), 3u);
}

// Whole seconds decide: ten are still live, eleven are stale.
TEST_F(MiniMax, TenWholeSecondsAreLive) {
    // The real modification time is read back, nanoseconds included, so the offsets below land
    // exactly around the ten-second edge.
    fs::create_directories(dir());
    fs::create_directory(lock());
    struct stat info {};
    ASSERT_EQ(::stat(lock().c_str(), &info), 0);
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    using agents::minimax::detail::acquire_config_lock;
    // The detail overload takes the current time as an argument. At 10.999 s only 10 whole seconds
    // have passed, so the lock is still live and left in place.
    EXPECT_FALSE(acquire_config_lock(config(), modified + std::chrono::milliseconds(10999)));
    EXPECT_TRUE(fs::exists(lock()));
    // At 11 whole seconds it is stale, so it is replaced, and the returned holder reports the lock
    // directory as its path.
    auto taken = acquire_config_lock(config(), modified + seconds(11));
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->path(), lock());
}

// Taking the lock creates a directory, and a second taker is refused while it is held. When the
// holder goes out of scope a lock that has gained a file is left alone.
TEST_F(MiniMax, ReleaseLeavesAFilledLockAlone) {
    fs::create_directories(dir());
    {
        auto held = agents::minimax::acquire_config_lock(config());
        ASSERT_TRUE(held) << held.error();
        EXPECT_TRUE(fs::is_directory(lock()));
        // A second taker finds it live.
        EXPECT_FALSE(agents::minimax::acquire_config_lock(config()));
        write_file(lock() / "owner", "someone");
    }
    EXPECT_TRUE(fs::exists(lock() / "owner"));
    {
        // The lock left behind by the first block must be cleared before it can be taken again.
        fs::remove_all(lock());
        auto held = agents::minimax::acquire_config_lock(config());
        ASSERT_TRUE(held);
        // Moving the holder out still removes the lock once the scope ends.
        auto moved = std::move(*held);
    }
    EXPECT_FALSE(fs::exists(lock()));
}

// A config.yaml as users keep it.
const std::string kLivedIn = R"yaml(# MiniMax Code settings
theme: dark
autoUpdate: true
defaultModel: minimax:MiniMax-M2
custom_provider:
  openrouter:
    kind: custom
    enabled: true
    api: openai-completions
    options:
      baseURL: https://openrouter.ai/api/v1
      apiKey: sk-or-xxx
    models:
      qwen/qwen3-coder:
        name: Qwen3 Coder
permissions:
  allow: ["Bash(git status)", "Read(*)"]
mcpServers:
  context7:
    command: npx
    args: [-y, "@upstash/context7-mcp"]
)yaml";

// The round trip drops the leading comment but keeps key order, and kelvara is appended after
// openrouter. "Bash(git status)" loses its quotes, while "@upstash/context7-mcp" keeps them
// because '@' cannot begin a plain scalar. "0.5" and "no" are quoted so they stay strings.
TEST_F(MiniMax, LivedInFileRoundTrip) {
    write_file(config(), kLivedIn);
    const Models models = {"MiniMax-M2.1", "0.5", "no"};
    ASSERT_TRUE(configure("minimax-code", models));
    std::string after_first = read_file(config());
    EXPECT_EQ(after_first, R"yaml(theme: dark
autoUpdate: true
defaultModel: custom_provider:kelvara/MiniMax-M2.1
custom_provider:
  openrouter:
    kind: custom
    enabled: true
    api: openai-completions
    options:
      baseURL: https://openrouter.ai/api/v1
      apiKey: sk-or-xxx
    models:
      qwen/qwen3-coder:
        name: Qwen3 Coder
  kelvara:
    kind: custom
    enabled: true
    api: openai-completions
    options:
      baseURL: https://service.test/api/v1
      apiKey: sk-test-123
    models:
      MiniMax-M2.1:
        name: MiniMax-M2.1
      "0.5":
        name: "0.5"
      "no":
        name: "no"
permissions:
  allow: [Bash(git status), Read(*)]
mcpServers:
  context7:
    command: npx
    args: [-y, "@upstash/context7-mcp"]
)yaml");
    // A second identical run must reproduce the bytes exactly. Both runs found a file, so two
    // backups exist.
    ASSERT_TRUE(configure("minimax-code", models));
    EXPECT_EQ(read_file(config()), after_first);
    EXPECT_EQ(backups("minimax-code").size(), 2u);
    // The "!" tag shows the model key "no" was written quoted, so a reader cannot resolve it as a
    // boolean.
    EXPECT_EQ(read_back(after_first, {"custom_provider", "kelvara", "models", "no", "name"}).tag,
              "!");
    EXPECT_TRUE(detected("minimax-code").configured);
}

}  // namespace
}  // namespace kelvara::test
