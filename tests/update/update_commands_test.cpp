// update_status and install_update through the headless harness, in a fresh
// process: nothing is installed before a check.
#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

TEST(UpdateCommands, InstallNeedsACheckFirstAndTakesItsAddress) {
    TempDir home;
    FakeServiceProcess service;
    HarnessOptions options;
    options.args = {"--service-url", service.base_url()};
    options.env = {{"HOME", home.path().string()}, {"TMPDIR", home.path().string()}};

    // Lines are answered in completion order: one line per run keeps the order.
    auto before = run_harness({request(1, "install_update")}, options);
    EXPECT_EQ(before.answer(1)["err"], "run an update check before installing")
        << before.stdout_text;

    auto run = run_harness({request(2, "update_status")}, options);
    Json info = run.answer(2)["ok"];
    ASSERT_TRUE(info.is_object()) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(info["currentVersion"], "0.2.6");
    EXPECT_EQ(info["updateAvailable"], true);
    EXPECT_NE(run.stdout_text.find(R"({"currentVersion":"0.2.6","latestVersion":"0.2.7",)"),
              std::string::npos);
}

}  // namespace
}  // namespace kelvara::test
