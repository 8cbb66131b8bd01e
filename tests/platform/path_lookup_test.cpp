// The executable lookup: order, executability, and never the current folder.
#include "platform/path_lookup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::installer {
namespace {

namespace fs = std::filesystem;

// find_in_path walks the colon-separated entries in order and returns the first that holds an
// executable file of that name, skipping plain files and directories of the same name.
TEST(PathLookup, FindsTheFirstExecutableFileInPathOrder) {
    test::TempDir dir;
    test::write_file(dir / "plain/tool", "not executable");
    fs::create_directories(dir / "folder/tool");  // a directory of that name
    test::write_executable(dir / "first/tool");
    test::write_executable(dir / "second/tool");
    fs::create_directories(dir / "links");
    // A link to an executable counts and is returned as the link's own path, not its target.
    fs::create_symlink(dir / "second/tool", dir / "links/tool");

    std::string base = dir.path().string();
    EXPECT_EQ(
        find_in_path(base + "/plain:" + base + "/folder:" + base + "/first:" + base + "/second",
                     "tool"),
        dir / "first/tool");
    EXPECT_EQ(find_in_path(base + "/links:" + base + "/first", "tool"), dir / "links/tool");
    EXPECT_FALSE(find_in_path(base + "/plain:" + base + "/folder", "tool"));
    EXPECT_FALSE(find_in_path(base + "/first", "other"));
    // A name holding a slash finds nothing, even though base/first/tool exists.
    EXPECT_FALSE(find_in_path(base, "first/tool"));  // names only, never paths
}

// The current folder holds both tool and bin/tool, so an empty entry, "." or the relative "bin"
// would each reach one through it; none does, and an unset PATH finds nothing.
TEST(PathLookup, NeverSearchesTheCurrentFolder) {
    test::TempDir dir;
    test::write_executable(dir / "tool");
    test::write_executable(dir / "bin/tool");
    fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    auto empty_entry = find_in_path(":/nonexistent", "tool");
    auto dot_entry = find_in_path(".:bin", "tool");
    auto unset = find_on_path(EnvVars(), "tool");
    fs::current_path(previous);
    EXPECT_FALSE(empty_entry);
    EXPECT_FALSE(dot_entry);
    EXPECT_FALSE(unset);
}

// find_on_path reads PATH from the EnvVars at each call, so setting it between calls changes the
// answer.
TEST(PathLookup, ReadsPathFromTheCell) {
    test::TempDir dir;
    test::write_executable(dir / "bin/tool");
    EnvVars vars(std::map<std::string, std::string>{{"PATH", "/nonexistent"}});
    EXPECT_FALSE(find_on_path(vars, "tool"));
    vars.set("PATH", (dir / "bin").string());
    EXPECT_EQ(find_on_path(vars, "tool"), dir / "bin/tool");
}

}  // namespace
}  // namespace kelvara::installer
