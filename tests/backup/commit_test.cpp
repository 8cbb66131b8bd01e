// Multi-file changes: all written, or every written file put back.
#include "backup/commit.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "backup/fixture.hpp"

namespace kelvara::test {
namespace {

namespace fs = std::filesystem;
using backup::FileWrite;

TEST(CommitAll, EmptyListSucceeds) {
    EXPECT_TRUE(backup::commit_all({}));
}

TEST(CommitAll, WritesEveryFileInOrder) {
    TempDir root;
    write_file(root / "one.json", "old one");
    ASSERT_TRUE(backup::commit_all(
        {{root / "one.json", "1"}, {root / "deep/two.toml", "2"}, {root / "one.json", "1 again"}}));
    EXPECT_EQ(read_file(root / "one.json"), "1 again");
    EXPECT_EQ(read_file(root / "deep/two.toml"), "2");
}

// The third file fails, by its write or by the read of its previous
// content; the first two get their old state back (the new one deleted).
TEST(CommitAll, ThirdFileFailsAndTheFirstTwoAreUndone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> block_third;
        std::string error;  // {path}: the third path
    };
    std::vector<Case> cases = {
        {"third write fails",
         [](const fs::path& third) { fs::create_symlink("missing-target", third); },
         "resolve symlink {path} failed: No such file or directory (os error 2)"},
        {"third file cannot be read", [](const fs::path& third) { fs::create_directory(third); },
         "read {path} failed: Is a directory (os error 21)"},
    };
    if (::geteuid() != 0) {
        cases.push_back({"third file without read permission",
                         [](const fs::path& third) {
                             write_file(third, "secret");
                             fs::permissions(third, fs::perms::none);
                         },
                         "read {path} failed: Permission denied (os error 13)"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        write_file(root / "existing.json", "before");
        fs::path third = root / "third.json";
        c.block_third(third);

        Status status = backup::commit_all({{root / "existing.json", "after"},
                                            {root / "new/created.json", "fresh"},
                                            {third, "third"}});
        ASSERT_FALSE(status);
        std::string expected = c.error;
        expected.replace(expected.find("{path}"), 6, third.native());
        EXPECT_EQ(status.error(), expected);
        EXPECT_EQ(read_file(root / "existing.json"), "before");
        EXPECT_FALSE(fs::exists(root / "new/created.json"));
        EXPECT_TRUE(temp_leftovers(root.path()).empty());
    }
}

TEST(CommitAll, UndoesInReverseOrderWhenOnePathRepeats) {
    TempDir root;
    write_file(root / "a", "original");
    fs::create_symlink("missing-target", root / "dangling");
    Status status = backup::commit_all(
        {{root / "a", "first"}, {root / "a", "second"}, {root / "dangling", "x"}});
    ASSERT_FALSE(status);
    EXPECT_EQ(read_file(root / "a"), "original");
}

}  // namespace
}  // namespace kelvara::test
