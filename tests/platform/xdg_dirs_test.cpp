#include "platform/xdg_dirs.hpp"

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace kelvara {
namespace {

// A relative or empty value is invalid by the XDG rules and counts as unset,
// so nothing lands under whatever folder the app was started from.
TEST(XdgDirs, OnlyAbsoluteValuesCount) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},
        {"reldata", std::nullopt},    {"./data", std::nullopt},
        {"~/data", std::nullopt},     {"/home/u/data", std::filesystem::path("/home/u/data")},
    };
    for (const Case& c : cases) {
        EnvVars vars;
        if (c.value) vars.set("XDG_DATA_HOME", *c.value);
        EXPECT_EQ(xdg_dir(vars, "XDG_DATA_HOME"), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(XdgDirs, LinuxSupportFolderFallsBackForARelativeValue) {
    EXPECT_EQ(make_linux_platform(std::filesystem::path("reldata"))->app_support_dir("/home/u"),
              std::filesystem::path("/home/u/.local/share"));
    EXPECT_EQ(make_linux_platform(std::filesystem::path("/x/data"))->app_support_dir("/home/u"),
              std::filesystem::path("/x/data"));
}

}  // namespace
}  // namespace kelvara
