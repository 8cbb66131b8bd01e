// The start's data folder, which the claim to be the one copy and the web
// view's storage both live in: found the one way, never relative to the
// folder the app was started from; a start that cannot have it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/application.hpp"
#include "platform/environment.hpp"
#include "platform/platform.hpp"
#include "shell/web_data_dir.hpp"
#include "support/temp_dir.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;

Environment environment(const fs::path& home, std::optional<fs::path> data_home = std::nullopt) {
    Environment env;
    env.home = home;
    env.vars = std::make_shared<EnvVars>();
    env.platform = make_linux_platform(std::move(data_home));
    return env;
}

// Runs the test body in a folder of its own, as the working folder.
class InWorkFolder : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(work_.path());
    }
    void TearDown() override { fs::current_path(previous_); }

    fs::path previous_;
    test::TempDir work_;
};

using DataFolderStart = InWorkFolder;

TEST_F(DataFolderStart, TheWebStorageIsInTheDataFolderAndPrivate) {
    test::TempDir home;
    Result<fs::path> web = shell::web_data_dir(environment(home.path(), home / "data"));
    ASSERT_TRUE(web) << web.error();
    EXPECT_EQ(*web, home / "data" / "Kelvara Desktop" / "webview");
    for (const fs::path& dir : {*web, web->parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }
}

// A relative home leaves no data folder to be had: the web storage is an
// error, not a folder under the working folder.
TEST_F(DataFolderStart, ARelativeHomeGivesNoWebStorage) {
    Result<fs::path> web = shell::web_data_dir(environment("relhome"));
    ASSERT_FALSE(web);
    EXPECT_EQ(web.error(), "cannot resolve the user data directory");
    EXPECT_TRUE(fs::is_empty(work_.path())) << "something was made in the working folder";
}

// Without the data folder there is no claim to be the one copy: the start
// says so on standard error and ends with status 101, never running on.
TEST_F(DataFolderStart, AStartWithoutADataFolderSaysSoAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(claim_single_copy(environment("relhome")), ::testing::ExitedWithCode(101),
                "^error while running ZAVO Desktop: cannot resolve the user data directory\n$");
    EXPECT_TRUE(fs::is_empty(work_.path())) << "something was made in the working folder";
}

}  // namespace
}  // namespace kelvara
