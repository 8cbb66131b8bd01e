// The headless harness as a black box.
#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace kelvara::test {
namespace {

TEST(Harness, AnswersVersionUnknownNamesAndBadLines) {
    auto run = run_harness({request(1, "app_version"), request(2, "App_version"),
                            "not json", R"({"id":4,"cmd":"app_version"})"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.stdout_text.find(R"({"id":1,"ok":"0.2.6"})"), std::string::npos);
    EXPECT_EQ(run.answer(2)["err"], "Command App_version not found");
    EXPECT_EQ(run.answer(4)["ok"], "0.2.6");
    EXPECT_EQ(run.answers.size(), 4u);
}

TEST(Harness, QuitAppExitsAtOnceWithStatusZero) {
    auto run = run_harness({request(1, "quit_app"), request(2, "app_version")});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.answer(2).is_null());
}

}  // namespace
}  // namespace kelvara::test
