// Backups: names and stamps, private modes, pruning to ten, collisions within
// one millisecond, a clock that goes backwards, and restore.
#include "backup/backups.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "backup/fixture.hpp"
#include "support/special_files.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TimePoint = std::chrono::system_clock::time_point;

// Whether text has the stamp's shape: 8 digits, "-", 6 digits, "-", 3 digits.
bool is_stamp(std::string_view text) {
    if (text.size() != 19 || text[8] != '-' || text[15] != '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 8 && i != 15 && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// A clock that reads a scripted list of instants, repeating the last.
backup::detail::Clock scripted(std::vector<TimePoint> instants) {
    auto state =
        std::make_shared<std::pair<std::vector<TimePoint>, std::size_t>>(std::move(instants), 0);
    return [state] {
        auto& [list, next] = *state;
        return list[std::min(next++, list.size() - 1)];
    };
}

class BackupTest : public ::testing::Test {
protected:
    fs::path data() const { return home.path() / "Library/Application Support/Kelvara Desktop"; }
    fs::path folder(const char* tool = "codex") const { return data() / "backups" / tool; }

    Result<std::optional<fs::path>> backup_at(TimePoint when, const fs::path& source,
                                              const char* tool = "codex") {
        return backup::detail::backup_file(env, tool, source, scripted({when}));
    }

    TempDir home;
    Environment env = home_env(home.path());
    TimePoint base = std::chrono::system_clock::from_time_t(1'700'000'000);
};

TEST_F(BackupTest, StampIsLocalTimeWithTruncatedMilliseconds) {
    TimePoint when = base + std::chrono::microseconds(123'999);
    time_t t = 1'700'000'000;
    tm local{};
    localtime_r(&t, &local);
    char expected[32];
    strftime(expected, sizeof expected, "%Y%m%d-%H%M%S-123", &local);
    EXPECT_EQ(backup::detail::backup_stamp(when), expected);
    EXPECT_TRUE(is_stamp(backup::detail::backup_stamp(std::chrono::system_clock::now())));
}

TEST_F(BackupTest, CopiesExactBytesIntoPrivateFoldersNamedAfterTheTool) {
    std::string bytes("{\"a\":1}\n\0\xFF binary", 18);
    write_file(home / ".codex/config.toml", bytes);

    auto made = backup_at(base + milliseconds(7), home / ".codex/config.toml");
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(*made);
    EXPECT_EQ(**made,
              folder() / (backup::detail::backup_stamp(base + milliseconds(7)) + "-config.toml"));
    EXPECT_EQ(read_file(**made), bytes);
    EXPECT_EQ(mode_of(**made), 0600);
    EXPECT_EQ(mode_of(data() / "backups"), 0700);
    EXPECT_EQ(mode_of(folder()), 0700);

    // Through the real clock the name has the same shape.
    auto now = backup::backup_file(env, "claude-code", home / ".codex/config.toml");
    ASSERT_TRUE(now && *now);
    std::string name = (*now)->filename().native();
    EXPECT_TRUE(is_stamp(name.substr(0, 19))) << name;
    EXPECT_EQ(name.substr(19), "-config.toml");
}

TEST_F(BackupTest, SourceCasesTable) {
    write_file(home / "dir/settings.json", "{}");
    write_file(home / "dir/bad\xFFname.json", "{}");
    fs::create_symlink(home / "dir/settings.json", home / "link.json");
    fs::create_symlink(home / "dir/missing.json", home / "dangling.json");
    fs::create_directories(home / "a-folder");
    struct Case {
        const char* name;
        fs::path source;
        std::string result;  // the backup's name after the stamp, "none", or an error
    } cases[] = {
        {"plain file", home / "dir/settings.json", "-settings.json"},
        {"name not UTF-8", home / "dir/bad\xFFname.json", "-config"},
        {"a link: its target's bytes under the link's name", home / "link.json", "-link.json"},
        {"missing", home / "dir/missing.json", "none"},
        {"dangling link", home / "dangling.json", "none"},
        {"a folder", home / "a-folder", "backup read failed: Is a directory (os error 21)"},
    };
    int ms = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = backup_at(base + milliseconds(++ms), c.source);
        if (c.result == "none") {
            ASSERT_TRUE(made) << made.error();
            EXPECT_FALSE(*made);
        } else if (c.result.starts_with("-")) {
            ASSERT_TRUE(made && *made);
            EXPECT_EQ((*made)->filename().native(),
                      backup::detail::backup_stamp(base + milliseconds(ms)) + c.result);
            EXPECT_EQ(read_file(**made), "{}");
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), c.result);
        }
    }
}

TEST_F(BackupTest, MissingSourceCreatesNothing) {
    auto made = backup::backup_file(env, "codex", home / "nothing-here");
    ASSERT_TRUE(made);
    EXPECT_FALSE(*made);
    EXPECT_FALSE(fs::exists(home / "Library"));
}

TEST_F(BackupTest, KeepsTheTenNewestAndCountsForeignFiles) {
    write_file(home / "settings.json", "v");
    std::vector<fs::path> made;
    for (int i = 0; i < 10; ++i)
        made.push_back(**backup_at(base + milliseconds(i), home / "settings.json"));
    EXPECT_EQ(names_in(folder()).size(), 10u);

    // The eleventh removes the oldest.
    made.push_back(**backup_at(base + milliseconds(10), home / "settings.json"));
    EXPECT_EQ(names_in(folder()).size(), 10u);
    EXPECT_FALSE(fs::exists(made[0]));
    EXPECT_TRUE(fs::exists(made[1]));

    // A foreign regular file counts and goes when it sorts first; a folder and
    // a dangling link are not regular files and neither count nor go.
    write_file(folder() / "000-notes.txt", "mine");
    fs::create_directory(folder() / "000-folder");
    fs::create_symlink("nowhere", folder() / "000-dangling");
    made.push_back(**backup_at(base + milliseconds(11), home / "settings.json"));
    EXPECT_FALSE(fs::exists(folder() / "000-notes.txt"));
    EXPECT_TRUE(fs::exists(folder() / "000-folder"));
    EXPECT_TRUE(fs::is_symlink(folder() / "000-dangling"));
    EXPECT_FALSE(fs::exists(made[1]));  // 000-notes.txt went first, then the oldest backup
    EXPECT_TRUE(fs::exists(made[2]));
    EXPECT_EQ(names_in(folder()).size(), 12u);  // ten files, the folder and the link
}

TEST_F(BackupTest, ClockGoingBackwardsNeverPrunesTheNewBackup) {
    write_file(home / "settings.json", "v");
    std::vector<fs::path> later;
    for (int i = 0; i < 10; ++i)
        later.push_back(
            **backup_at(base + std::chrono::hours(1) + milliseconds(i), home / "settings.json"));

    auto made = backup_at(base, home / "settings.json");
    ASSERT_TRUE(made && *made) << (made ? "" : made.error());
    EXPECT_TRUE(fs::exists(**made));
    EXPECT_EQ(read_file(**made), "v");
    EXPECT_EQ(names_in(folder()).size(), 10u);
    EXPECT_FALSE(fs::exists(later[0]));  // the oldest of the others went instead
}

TEST_F(BackupTest, SameMillisecondRetriesWithAFreshStamp) {
    write_file(home / "a/claude_desktop_config.json", "first");
    write_file(home / "b/claude_desktop_config.json", "second");
    auto first = backup_at(base, home / "a/claude_desktop_config.json");
    // The second backup reads the same instant twice before time moves on.
    auto second = backup::detail::backup_file(env, "codex", home / "b/claude_desktop_config.json",
                                              scripted({base, base, base + milliseconds(1)}));
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(second && *second) << (second ? "" : second.error());
    EXPECT_NE(**first, **second);
    EXPECT_EQ(read_file(**first), "first");
    EXPECT_EQ(read_file(**second), "second");

    // With the real clock: back-to-back backups of one name all succeed.
    std::set<fs::path> paths;
    for (int i = 0; i < 10; ++i) {
        auto made = backup::backup_file(env, "burst", home / "a/claude_desktop_config.json");
        ASSERT_TRUE(made && *made) << (made ? "" : made.error());
        EXPECT_TRUE(fs::exists(**made));
        paths.insert(**made);
    }
    EXPECT_EQ(paths.size(), 10u);
}

TEST_F(BackupTest, FolderErrors) {
    write_file(home / "settings.json", "v");
    fs::create_directories(data());
    write_file(data() / "backups", "a file");
    EXPECT_EQ(backup_at(base, home / "settings.json").error(),
              "create backup dir failed: File exists (os error 17)");
    fs::remove(data() / "backups");
    write_file(folder(), "a file");
    EXPECT_EQ(backup_at(base, home / "settings.json").error(),
              "create tool backup dir failed: File exists (os error 17)");
    EXPECT_EQ(backup::prune_backups(home / "missing").error(),
              "read backup dir failed: No such file or directory (os error 2)");
}

// A backup cut short (here by the file size limit, as a kill or a full disk
// would) must not appear under a backup name: it would count toward the ten
// kept and push a whole one out.
TEST_F(BackupTest, ABackupIsWholeOrAbsent) {
    write_file(home / "settings.json", std::string(100, 'v'));
    ASSERT_TRUE(backup_at(base, home / "settings.json"));
    const std::vector<std::string> before = names_in(folder());

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto made = backup_at(base + milliseconds(1), home / "settings.json");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, saved_handler);

    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "write private file failed: File too large (os error 27)");
    EXPECT_EQ(names_in(folder()), before);
    for (const std::string& name : names_in(folder()))
        EXPECT_EQ(read_file(folder() / name), std::string(100, 'v')) << name;
}

TEST_F(BackupTest, SpecialFilesAreRefusedAtOnceAndNamed) {
    for (Special kind : kSpecials) {
        fs::path source = home / (std::string("config-") + std::to_string(static_cast<int>(kind)));
        make_special(source, kind);
        Result<std::optional<fs::path>> made = std::optional<fs::path>();
        answers_within(10, std::string("backing up ") + special_name(kind),
                       [&] { made = backup_at(base, source); });
        ASSERT_FALSE(made) << special_name(kind);
        EXPECT_EQ(made.error(),
                  "backup read failed: " + source.string() + " is not a regular file");
        EXPECT_EQ(names_in(folder()), std::vector<std::string>()) << special_name(kind);
    }
}

TEST_F(BackupTest, RestorePutsTheBackupBack) {
    write_file(home / "settings.json", "original");
    fs::path saved = **backup_at(base, home / "settings.json");
    write_file(home / "settings.json", "changed");
    ASSERT_TRUE(backup::restore(saved, home / "settings.json"));
    EXPECT_EQ(read_file(home / "settings.json"), "original");
    EXPECT_EQ(mode_of(home / "settings.json"), 0600);
    EXPECT_EQ(backup::restore(home / "no-backup", home / "settings.json").error(),
              "read backup failed: No such file or directory (os error 2)");
    EXPECT_EQ(read_file(home / "settings.json"), "original");
}

}  // namespace
}  // namespace kelvara::test
