// Session, catalog and studio commands through the headless harness against
// the kelvara-fake-service executable.
#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

TEST(AuthCommands, SessionAndCatalogThroughTheHarness) {
    TempDir home;
    write_file(home / "Library/Application Support/Kelvara Desktop/credentials.json",
               R"({"device-email":"ann@example.com","device-token":"dt-1"})");
    FakeServiceProcess service;
    HarnessOptions options;
    options.args = {"--service-url", service.base_url(), "--platform", "mac"};
    options.env = {{"HOME", home.path().string()}};

    auto run = run_harness({request(1, "session_info"), request(2, "load_catalog"),
                            request(3, "studio_submit", Json::object()),
                            request(4, "change_password", Json{{"newPassword", "x"}})},
                           options);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_NE(run.stdout_text.find(R"({"id":1,"ok":{"loggedIn":true,"email":"ann@example.com"}})"),
              std::string::npos)
        << run.stdout_text;
    Json catalog = run.answer(2)["ok"];
    ASSERT_TRUE(catalog.is_array()) << run.stdout_text;
    EXPECT_EQ(catalog, FakeService::default_catalog()["models"]);
    // The page's line for the first model has its keys in field order.
    EXPECT_NE(run.stdout_text.find(
                  R"({"id":"claude-sonnet-4-5","name":"Claude Sonnet 4.5","billing":"token",)"),
              std::string::npos);
    // Missing arguments are refused before anything is sent.
    EXPECT_TRUE(run.answer(3)["err"].is_string());
    EXPECT_NE(run.answer(3)["err"].get<std::string>().find("body"), std::string::npos);
    EXPECT_NE(run.answer(4)["err"].get<std::string>().find("oldPassword"), std::string::npos);
    EXPECT_NE(read_file(home / "Library/Application Support/Kelvara Desktop/credentials.json")
                  .find("dt-1"),
              std::string::npos);
}

}  // namespace
}  // namespace kelvara::test
