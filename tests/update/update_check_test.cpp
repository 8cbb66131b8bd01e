// The update check against the fake service: the version rows, the strict
// reader and what is kept as the last update.
#include "update/update_check.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/memory_growth.hpp"
#include "update_fixture.hpp"

namespace kelvara::update {
namespace {

using test::Reply;

class UpdateCheck : public UpdateTest {
protected:
    Result<UpdateInfo> check_with(Reply reply) {
        service.on("GET", "/api/desktop/version", std::move(reply));
        return check(env);
    }
};

TEST_F(UpdateCheck, VersionRows) {
    struct Row {
        const char* name;
        const char* body;
        const char* expected;  // the UpdateInfo as JSON, or the error text
    };
    const Row rows[] = {
        {"equal, nothing else", R"({"latestVersion":"0.2.6","minSupportedVersion":"0.2.0"})",
         R"({"currentVersion":"0.2.6","latestVersion":"0.2.6","minSupportedVersion":"0.2.0","updateAvailable":false,"forceUpdate":false,"downloadUrl":null,"sha256":null,"releaseNotes":null})"},
        {"newer, with a download",
         R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","releaseNotes":"Notes","extra":1,)"
         R"("macos":{"url":"https://dl/x.dmg","sha256":"ab"},"windows":{"url":"https://w"}})",
         R"({"currentVersion":"0.2.6","latestVersion":"0.3.0","minSupportedVersion":"0.2.0","updateAvailable":true,"forceUpdate":false,"downloadUrl":"https://dl/x.dmg","sha256":"ab","releaseNotes":"Notes"})"},
        {"forced, blanks and a v",
         R"({"latestVersion":" v0.3.0 ","minSupportedVersion":" 0.2.7 "})",
         R"({"currentVersion":"0.2.6","latestVersion":" v0.3.0 ","minSupportedVersion":" 0.2.7 ","updateAvailable":true,"forceUpdate":true,"downloadUrl":null,"sha256":null,"releaseNotes":null})"},
        {"macos with only a url",
         R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","macos":{"url":"https://u"}})",
         R"({"currentVersion":"0.2.6","latestVersion":"0.3.0","minSupportedVersion":"0.2.0","updateAvailable":true,"forceUpdate":false,"downloadUrl":"https://u","sha256":null,"releaseNotes":null})"},
        {"only windows",
         R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","windows":{"url":"https://w","sha256":"ab"},"macos":null})",
         R"({"currentVersion":"0.2.6","latestVersion":"0.3.0","minSupportedVersion":"0.2.0","updateAvailable":true,"forceUpdate":false,"downloadUrl":null,"sha256":null,"releaseNotes":null})"},
        {"pre-release of the running version",
         R"({"latestVersion":"0.2.6-beta.1","minSupportedVersion":"0.2.0"})",
         R"({"currentVersion":"0.2.6","latestVersion":"0.2.6-beta.1","minSupportedVersion":"0.2.0","updateAvailable":false,"forceUpdate":false,"downloadUrl":null,"sha256":null,"releaseNotes":null})"},
    };
    for (const Row& row : rows) {
        auto info = check_with(Reply::text(200, row.body, "application/json"));
        ASSERT_TRUE(info.ok()) << row.name << ": " << info.error();
        EXPECT_EQ(dump_compact(OrderedJson(*info)), row.expected) << row.name;
        auto kept = last_update();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(dump_compact(OrderedJson(*kept)), row.expected) << row.name;
    }
}

TEST_F(UpdateCheck, FailuresAreReportedAndKeepTheLastGoodCheck) {
    ASSERT_TRUE(
        check_with(Reply::text(200, R"({"latestVersion":"0.4.0","minSupportedVersion":"0.2.0"})",
                               "application/json"))
            .ok());
    struct Row {
        const char* name;
        Reply reply;
        const char* expected_prefix;
    };
    const Row rows[] = {
        {"two-part latest version",
         Reply::text(200, R"({"latestVersion":"0.3","minSupportedVersion":"0.2.0"})"),
         "invalid version 0.3: "},
        {"malformed minimum reported before malformed latest",
         Reply::text(200, R"({"latestVersion":"x","minSupportedVersion":"y"})"),
         "invalid version y: "},
        {"duplicate key",
         Reply::text(
             200,
             R"({"latestVersion":"0.3.0","latestVersion":"0.3.1","minSupportedVersion":"0.2.0"})"),
         "invalid update response: "},
        {"duplicate key inside macos",
         Reply::text(
             200,
             R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","macos":{"url":"a","url":"b"}})"),
         "invalid update response: "},
        {"trailing garbage",
         Reply::text(200, R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0"} x)"),
         "invalid update response: "},
        {"wrong type", Reply::text(200, R"({"latestVersion":3,"minSupportedVersion":"0.2.0"})"),
         "invalid update response: `latestVersion`: expected a string, found a number"},
        {"missing key", Reply::text(200, R"({"latestVersion":"0.3.0"})"),
         "invalid update response: missing key `minSupportedVersion`"},
        {"wrong type of a download",
         Reply::text(
             200,
             R"({"latestVersion":"0.3.0","minSupportedVersion":"0.2.0","macos":{"sha256":5}})"),
         "invalid update response: `macos.sha256`: expected a string or null, found a number"},
        {"not an object", Reply::text(200, "[]"), "invalid update response: "},
        {"redirect not followed", Reply::redirect(302, "/elsewhere"),
         "update check returned HTTP 302"},
        {"server error", Reply::json(503, Json{{"error", "down"}}),
         "update check returned HTTP 503"},
        {"connection reset", Reply::reset(), "update check failed: "},
    };
    for (const Row& row : rows) {
        auto info = check_with(row.reply);
        ASSERT_FALSE(info.ok()) << row.name;
        EXPECT_EQ(info.error().rfind(row.expected_prefix, 0), 0u)
            << row.name << ": " << info.error();
        ASSERT_TRUE(last_update().has_value());
        EXPECT_EQ(last_update()->latest_version, "0.4.0") << row.name;
    }
}

TEST_F(UpdateCheck, AnEndlessAnswerStopsAtTheCap) {
    // A relay that pours out 1.5 GiB: the check stops at its cap, says so,
    // hangs up, and the process barely grows. A failure status still comes
    // first.
    struct Row {
        int status;
        const char* expected;
    };
    const Row rows[] = {
        {200, "update check failed: the answer is larger than 1 MiB"},
        {503, "update check returned HTTP 503"},
    };
    for (const Row& row : rows) {
        auto body = std::make_shared<test::EndlessBody>();
        body->prefix = R"({"latestVersion":")";
        body->limit = 1536ull * 1024 * 1024;
        test::MemoryGrowth growth;
        if (!growth.start()) GTEST_SKIP() << "the peak resident size cannot be reset here";
        auto info = check_with(Reply::endless(row.status, body));
        ASSERT_FALSE(info.ok()) << row.status;
        EXPECT_EQ(info.error(), row.expected);
        EXPECT_LT(growth.peak_kib(), 50u * 1024) << row.status;
        // Up to a minute: the client closes at once, a busy machine only
        // delays when the service notices.
        for (int i = 0; i < 3000 && !body->client_gone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(body->client_gone.load()) << row.status;
        EXPECT_LT(body->sent.load(), 64ull * 1024 * 1024) << row.status;
    }
}

TEST_F(UpdateCheck, RequestCarriesTheUserAgentAndNoAuthorization) {
    ASSERT_TRUE(
        check_with(Reply::text(200, R"({"latestVersion":"0.2.6","minSupportedVersion":"0.2.6"})"))
            .ok());
    auto requests = service.requests_to("GET", "/api/desktop/version");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent").value_or(""), "ZAVO-Desktop/0.2.6");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

TEST(CompareVersions, TrimsLeadingVsAndNamesTheBadArgument) {
    EXPECT_EQ(*compare_versions(" vv1.2.3 ", "1.2.3"), 0);
    EXPECT_LT(*compare_versions("0.2.6", "v0.3.0"), 0);
    auto bad = compare_versions("0.2.6", " 0.3 ");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("invalid version  0.3 : ", 0), 0u) << bad.error();
    auto first = compare_versions("x", "y");
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().rfind("invalid version x: ", 0), 0u);
}

}  // namespace
}  // namespace kelvara::update
