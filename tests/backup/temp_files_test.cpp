// Temporary files of killed writers: which names are ours, and which of
// them the next write into their folder removes (the writer is gone, or its
// process id now belongs to a process that started after the file was
// written) and which it leaves (a writer that may still be at work, or a
// link, a folder, a file of another user, a name that is not ours).
#include "backup/temp_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/atomic_write.hpp"
#include "backup/backups.hpp"
#include "backup/fixture.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

void set_mtime(const fs::path& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string temp_name(pid_t pid, const std::string& nanos = "1700000000000000000") {
    return ".zavo-tmp-" + std::to_string(pid) + "-" + nanos;
}

TEST(TempFiles, NamesOfOurTemporaryFiles) {
    EXPECT_EQ(backup::temp_file_writer(backup::temp_file_name().string()), ::getpid());
    struct Case {
        const char* name;
        std::optional<pid_t> writer;
    };
    const Case cases[] = {
        {".zavo-tmp-123-456", 123},
        {".zavo-tmp-7-0", 7},
        {".zavo-tmp-123", {}},
        {".zavo-tmp-123-", {}},
        {".zavo-tmp--456", {}},
        {".zavo-tmp-12a-456", {}},
        {".zavo-tmp-123-45x", {}},
        {"x.zavo-tmp-123-456", {}},
        {".zavo-tmp-0-456", {}},
        {".zavo-tmp-+1-456", {}},
        {".zavo-tmp-99999999999999999999-1", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(backup::temp_file_writer(c.name), c.writer) << c.name;
}

TEST(TempFiles, TheNextWriteRemovesThoseOfWritersThatAreGone) {
    TempDir root;
    const fs::path dir = root / "agent";
    const pid_t gone = ended_process();
    const pid_t self = ::getpid();
    const time_t long_ago = 1'000'000'000;  // 2001, before this process started

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    auto file = [](const fs::path& path) { write_file(path, "half a"); };
    const Case cases[] = {
        {temp_name(gone), file, true},
        {temp_name(gone, "0"), file, true},
        {temp_name(self), file, false},  // this process: a write at work
        {temp_name(self, "1"),
         [&](const fs::path& path) {
             file(path);
             set_mtime(path, long_ago);
         },
         true},                       // written before this process existed: its id was reused
        {temp_name(1), file, false},  // a running process that is older than the file
        {temp_name(gone, "2"), [](const fs::path& path) { fs::create_symlink("elsewhere", path); },
         false},
        {temp_name(gone, "3"), [](const fs::path& path) { fs::create_directory(path); }, false},
        {".zavo-tmp-" + std::to_string(gone), file, false},
        {".zavo-tmp-x-1", file, false},
        {"settings.json.bak", file, false},
    };
    fs::create_directories(dir);
    for (const Case& c : cases) c.make(dir / c.name);

    ASSERT_TRUE(backup::atomic_write(dir / "config.json", "{}\n"));
    for (const Case& c : cases)
        EXPECT_EQ(fs::symlink_status(dir / c.name).type() == fs::file_type::not_found, c.removed)
            << c.name;
    EXPECT_EQ(read_file(dir / "config.json"), "{}\n");
}

TEST(TempFiles, FilesOfAnotherUserStay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir root;
    const fs::path leftover = root / temp_name(ended_process());
    write_file(leftover, "x");
    ASSERT_EQ(::chown(leftover.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(backup::atomic_write(root / "config.json", "{}\n"));
    EXPECT_TRUE(fs::exists(leftover));
}

TEST(TempFiles, ABackupCleansItsToolFolderAndCountsNoTemporaryFile) {
    TempDir home;
    Environment env = home_env(home.path());
    const fs::path folder = home / "Library/Application Support/Kelvara Desktop/backups/codex";
    write_file(home / "config.toml", "model = \"x\"\n");
    fs::create_directories(folder);
    const fs::path stale = folder / temp_name(ended_process());
    const fs::path at_work = folder / backup::temp_file_name();
    write_file(stale, "cut sh");
    write_file(at_work, "being writ");

    for (int i = 0; i < 11; ++i) {
        auto made = backup::backup_file(env, "codex", home / "config.toml");
        ASSERT_TRUE(made && *made) << (made ? "" : made.error());
    }
    EXPECT_FALSE(fs::exists(stale));
    // The file of a backup being written sorts first but is not a backup:
    // it is neither pruned nor counted.
    EXPECT_TRUE(fs::exists(at_work));
    EXPECT_EQ(names_in(folder).size(), backup::kBackupsKept + 1);
    for (const std::string& name : names_in(folder)) {
        if (name == at_work.filename()) continue;
        EXPECT_EQ(read_file(folder / name), "model = \"x\"\n") << name;
    }
}

}  // namespace
}  // namespace kelvara::test
