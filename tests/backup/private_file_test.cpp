// The data directory, the text reader, private files and atomic writes.
#include "backup/private_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>

#include "backup/atomic_write.hpp"
#include "backup/data_dir.hpp"
#include "backup/fixture.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using backup::atomic_write;

// os_error formats an errno value as the system description followed by "(os error N)". The other
// error texts in this file build on that form.
TEST(OsError, DescriptionThenNumber) {
    EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error(EISDIR), "Is a directory (os error 21)");
}

// Each case pairs raw path bytes with their expected display form. Valid UTF-8 passes through
// unchanged, and each invalid subpart gets its own replacement.
TEST(DisplayPath, ReplacesEachInvalidSubpart) {
    struct Case {
        std::string bytes, shown;
    } cases[] = {
        {"/a/caf\xC3\xA9", "/a/caf\xC3\xA9"},
        {"/a/\xFF"
         "b",
         "/a/\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is 3 subparts
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    // The second check ties the validator to the display function: a string counts as valid
    // exactly when displaying it changes nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(display_path(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.shown) << c.bytes;
    }
}

// The folder sits under Library/Application Support in the given home, as the Mac platform lays it
// out.
TEST(DataDir, CreatesFolderAndSetsPrivateModeOnEveryCall) {
    TempDir home;
    Environment env = home_env(home.path());
    fs::path expected = home.path() / "Library" / "Application Support" / "Kelvara Desktop";

    auto first = backup::data_dir(env);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(mode_of(expected), 0700);

    // Loosening the mode to 0755 and calling again shows that 0700 is applied on every call, not
    // only when the folder is first created.
    fs::permissions(expected, fs::perms(0755));
    auto second = backup::data_dir(env);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(mode_of(expected), 0700);
}

// An empty home and a missing platform both end in the same message, so callers cannot tell the
// two apart.
TEST(DataDir, Failures) {
    TempDir home;
    Environment unresolved = home_env("");
    EXPECT_EQ(backup::data_dir(unresolved).error(), "cannot resolve the user data directory");
    Environment no_platform = home_env(home.path());
    no_platform.platform = nullptr;
    EXPECT_EQ(backup::data_dir(no_platform).error(), "cannot resolve the user data directory");

    // A regular file named Library blocks the path, so creating the folders fails with ENOTDIR
    // (20), and the OS text is passed through.
    write_file(home / "Library", "a file where a folder belongs");
    EXPECT_EQ(backup::data_dir(home_env(home.path())).error(),
              "create app data dir failed: Not a directory (os error 20)");
}

// Errors take the form "read <path> failed: <reason>". Bytes that are not UTF-8 get their own
// reason, separate from the errors of the OS.
TEST(ReadText, ReadsUtf8AndNamesThePathOnFailure) {
    TempDir dir;
    write_file(dir / "ok.txt", "h\xC3\xA9llo\n");
    write_file(dir / "latin1.txt", "h\xE9llo");
    fs::create_directory(dir / "folder");

    EXPECT_EQ(*read_text(dir / "ok.txt"), "h\xC3\xA9llo\n");
    EXPECT_EQ(
        read_text(dir / "latin1.txt").error(),
        "read " + (dir / "latin1.txt").native() + " failed: stream did not contain valid UTF-8");
    EXPECT_EQ(
        read_text(dir / "missing").error(),
        "read " + (dir / "missing").native() + " failed: No such file or directory (os error 2)");
    // A directory opens but cannot be read, which gives EISDIR (21) rather than a UTF-8 error.
    EXPECT_EQ(read_text(dir / "folder").error(),
              "read " + (dir / "folder").native() + " failed: Is a directory (os error 21)");
    // The path is shown in its display form.
    EXPECT_EQ(read_text(dir / "bad\xFFname").error(),
              "read " + dir.path().native() +
                  "/bad\xEF\xBF\xBDname failed: No such file or directory (os error 2)");
}

// With umask 022, a file created with mode 0666 would end up 0644. Reading 0600 shows the function
// asks for the private mode itself.
TEST(WritePrivateFile, CreatesNewFileWithMode0600AndRefusesAnythingInTheWay) {
    TempDir dir;
    ::umask(022);
    ASSERT_TRUE(backup::write_private_file(dir / "new", "bytes"));
    EXPECT_EQ(read_file(dir / "new"), "bytes");
    EXPECT_EQ(mode_of(dir / "new"), 0600);

    // A dangling link also counts as "in the way". The write refuses it with EEXIST (17) instead
    // of following it, so the link's target "nowhere" is never created.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"new", "dangling"})
        EXPECT_EQ(backup::write_private_file(dir / name, "x").error(),
                  "create private file failed: File exists (os error 17)")
            << name;
    // The refused write leaves the existing content as it was.
    EXPECT_EQ(read_file(dir / "new"), "bytes");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Starting from 0666, the file must come out exactly 0600 and the folder 0700. A missing path
// yields an error naming which of the two setters failed.
TEST(PrivatePermissions, SetModesOrNameTheFailure) {
    TempDir dir;
    write_file(dir / "f", "x");
    fs::create_directory(dir / "d");
    fs::permissions(dir / "f", fs::perms(0666));
    ASSERT_TRUE(backup::set_private_permissions(dir / "f"));
    ASSERT_TRUE(backup::set_private_dir_permissions(dir / "d"));
    EXPECT_EQ(mode_of(dir / "f"), 0600);
    EXPECT_EQ(mode_of(dir / "d"), 0700);
    EXPECT_EQ(backup::set_private_permissions(dir / "missing").error(),
              "set file permissions failed: No such file or directory (os error 2)");
    EXPECT_EQ(backup::set_private_dir_permissions(dir / "missing").error(),
              "set directory permissions failed: No such file or directory (os error 2)");
}

// One row of the atomic write table. setup builds the starting tree inside a fresh temporary root,
// and written_at differs from path only when path is a link.
struct AtomicCase {
    const char* name;
    std::function<void(const fs::path&)> setup;  // given the test folder
    std::string path;                            // relative to the test folder
    std::string error;                           // "" = success; {path} = the full path
    std::string written_at;                      // where the bytes end up, on success
};

TEST(AtomicWrite, Table) {
    // The file helper writes with mode 0644 by default. The "replaces a file" row passes 0666, so
    // the later 0600 check shows that the old mode is not carried over.
    auto file = [](const char* rel, const char* bytes, int mode = 0644) {
        return [=](const fs::path& root) {
            write_file(root / rel, bytes);
            fs::permissions(root / rel, fs::perms(mode));
        };
    };
    // The link target is stored as given, so a relative target such as "real/target.json" resolves
    // against the folder that holds the link.
    auto link = [](const char* target, const char* at) {
        return [=](const fs::path& root) { fs::create_symlink(target, root / at); };
    };
    auto both = [](auto first, auto second) {
        return [=](const fs::path& root) {
            first(root);
            second(root);
        };
    };
    auto nothing = [](const fs::path&) {};

    // The rows in brief: success rows write a new file, replace one, create missing folders, or
    // follow one or two links to their target. Failure rows cover a dangling link, a directory at
    // the target, a file where a folder is expected, and a dangling link where the parent folder
    // should be.
    std::vector<AtomicCase> cases = {
        {"new file", nothing, "config.json", "", "config.json"},
        {"replaces a file", file("config.json", "old", 0666), "config.json", "", "config.json"},
        {"creates nested folders", nothing, "a/b/c/config.json", "", "a/b/c/config.json"},
        {"through a link", both(file("real/target.json", "old"), link("real/target.json", "l")),
         "l", "", "real/target.json"},
        {"through a chain of links",
         both(both(file("real/t.json", "old"), link("real/t.json", "l1")), link("l1", "l2")), "l2",
         "", "real/t.json"},
        {"dangling link", link("missing/target.json", "dangling"), "dangling",
         "resolve symlink {path} failed: No such file or directory (os error 2)", ""},
        {"onto a directory", [](const fs::path& r) { fs::create_directories(r / "d/inner"); }, "d",
         "replace config failed: Is a directory (os error 21)", ""},
        {"below a file", file("plain", "x"), "plain/config.json",
         "inspect {path} failed: Not a directory (os error 20)", ""},
        {"folder is a dangling link", link("nowhere", "x"), "x/config.json",
         "create config dir failed: File exists (os error 17)", ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        c.setup(root.path());
        fs::path path = root.path() / c.path;
        std::string bytes = std::string("new content of ") + c.name + "\n";

        Status status = atomic_write(path, bytes);
        // Every row, success or failure, must leave no temporary file anywhere under the root.
        EXPECT_TRUE(temp_leftovers(root.path()).empty());
        if (c.error.empty()) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(read_file(root.path() / c.written_at), bytes);
            EXPECT_EQ(mode_of(root.path() / c.written_at), 0600);
            // When the bytes land at a link's target, the link itself must stay a link and must
            // not be replaced by a regular file.
            if (c.path != c.written_at) {
                EXPECT_TRUE(fs::is_symlink(path));
            }
        } else {
            ASSERT_FALSE(status);
            std::string expected = c.error;
            // Replaces the "{path}" placeholder (6 characters) with the full path. For example,
            // "resolve symlink {path} failed" becomes "resolve symlink <root>/dangling failed".
            if (auto at = expected.find("{path}"); at != std::string::npos)
                expected.replace(at, 6, path.native());
            EXPECT_EQ(status.error(), expected);
        }
    }
}

// Only the file gets the private mode. With umask 022, folders created along the way keep the
// default 0755.
TEST(AtomicWrite, NewFoldersKeepTheDefaultMode) {
    TempDir root;
    ::umask(022);
    ASSERT_TRUE(atomic_write(root / "new/dir/file", "x"));
    EXPECT_EQ(mode_of(root / "new"), 0755);
    EXPECT_EQ(mode_of(root / "new/dir"), 0755);
}

// "/" has no parent, so the write is refused before anything is touched.
TEST(AtomicWrite, PathWithoutParent) {
    EXPECT_EQ(atomic_write("/", "x").error(), "config path has no parent directory");
}

// A write that fails after the temporary file exists (here: the file size
// limit) must not leave that file behind: it may hold secrets.
TEST(AtomicWrite, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
    TempDir root;
    write_file(root / "credentials.json", "old");

    // Lowers the file size limit to 4 bytes so the write fails after the temporary file exists.
    // SIGXFSZ is ignored so the process is not killed and the write returns EFBIG (27) instead.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the signal handler are restored before any assertion, so an assertion that
    // returns early cannot leave them changed for later tests.
    Status status = atomic_write(root / "credentials.json", "a secret that is too long");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, saved_handler);

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "write private file failed: File too large (os error 27)");
    // The original target keeps its old content, and the temporary file holding the secret is
    // gone.
    EXPECT_EQ(read_file(root / "credentials.json"), "old");
    EXPECT_TRUE(temp_leftovers(root.path()).empty());
}

}  // namespace
}  // namespace kelvara::test
