// The password change and the studio calls against the fake service.
#include "auth/desktop_requests.hpp"

#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "service_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;

TEST_F(ServiceTest, ChangePasswordRows) {
    struct Row {
        const char* name;
        Reply reply;
        std::string error;  // "" for success
        std::string secrets;
    };
    std::vector<Row> rows = {
        {"400 with an error text", Reply::json(400, Json{{"error", "wrong password"}}),
         "wrong password", kAll},
        {"401 without one", Reply::json(401, Json{{"message", "x"}}), "HTTP 401", kAll},
        {"500 with HTML", Reply::text(500, "<html>"), "HTTP 500", kAll},
        {"200 with a body", Reply::json(200, Json{{"ok", true}}), "", ""},
        {"204 without a body", Reply::empty(204), "", ""},
        {"200 with a body that is not JSON", Reply::text(200, "done"), "", ""},
    };
    for (const auto& row : rows) {
        sign_in();
        service.on("POST", "/api/desktop/change-password", row.reply);
        Status changed = change_password(env, "old \"pw\" ", " new");
        EXPECT_EQ(changed ? std::string() : changed.error(), row.error) << row.name;
        EXPECT_EQ(stored(), row.secrets) << row.name;
    }
    auto sent = service.requests_to("POST", "/api/desktop/change-password");
    ASSERT_EQ(sent.size(), rows.size());
    EXPECT_EQ(sent[0].body, R"({"newPassword":" new","oldPassword":"old \"pw\" "})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer dt-1");

    // Signed out by the change: the next session check sends nothing.
    service.clear_requests();
    EXPECT_FALSE(session_info(env).logged_in);
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ServiceTest, StudioBodiesAndAnswersAreSortedAtEveryLevel) {
    sign_in();
    service.on("POST", "/api/desktop/studio/tasks", [](const Request&) {
        return Reply::text(200, R"({"task":{"z":[{"b":1,"a":2.5}],"id":"t1"},"extra":null})",
                           "application/json");
    });
    OrderedJson page_body{
        {"prompt", "a cat"}, {"model", "image-1"}, {"opts", {{"y", 1}, {"x", {1, 2.5}}}}};
    auto reply = studio_submit(env, Json(page_body));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(dump_compact(*reply), R"({"extra":null,"task":{"id":"t1","z":[{"a":2.5,"b":1}]}})");
    auto sent = service.requests_to("POST", "/api/desktop/studio/tasks");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"model":"image-1","opts":{"x":[1,2.5],"y":1},"prompt":"a cat"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

    // A null body is sent as the JSON text null; no body sends nothing.
    ASSERT_TRUE(studio_submit(env, Json(nullptr)));
    EXPECT_EQ(service.requests_to("POST", "/api/desktop/studio/tasks")[1].body, "null");
    EXPECT_EQ(service.requests_to("POST", "/api/desktop/studio/tasks")[1].header("Content-Type"),
              "application/json");
    ASSERT_TRUE(studio_tasks(env));
    auto listed = service.requests_to("GET", "/api/desktop/studio/tasks");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].header("Content-Type"));
    EXPECT_EQ(listed[0].body, "");
}

TEST_F(ServiceTest, StudioAnswersAndErrors) {
    sign_in();
    service.on(
        "GET", "/api/desktop/studio/models",
        Reply::text(200, R"({"videos":[{"perSecondUsd":{"720p":0.3,"1080p":0.5}}],"balanceUsd":4})",
                    "application/json"));
    auto models = studio_models(env);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(dump_compact(*models),
              R"({"balanceUsd":4,"videos":[{"perSecondUsd":{"1080p":0.5,"720p":0.3}}]})");

    struct Row {
        const char* name;
        Reply reply;
        std::string error;
    };
    for (const Row& row : std::vector<Row>{
             {"404 with HTML", Reply::text(404, "<html>"), "HTTP 404"},
             {"401 with a text", Reply::json(401, Json{{"error", "expired"}}), "expired"},
             {"200 not JSON", Reply::text(200, "ok"),
              "invalid response: parse error at line 1, column 1: syntax error while parsing value "
              "- "
              "invalid literal; last read: 'o'"},
             {"204 empty", Reply::empty(204),
              "invalid response: parse error at line 1, column 1: syntax error while parsing value "
              "- "
              "unexpected end of input; expected '[', '{', or a literal"},
             {"no answer", Reply::reset(), ""},
         }) {
        service.on("GET", "/api/desktop/studio/tasks/*", row.reply);
        auto task = studio_task(env, "t1");
        ASSERT_FALSE(task) << row.name;
        if (row.error.empty())
            EXPECT_EQ(task.error().rfind("request failed: ", 0), 0u) << task.error();
        else
            EXPECT_EQ(task.error(), row.error) << row.name;
        EXPECT_EQ(stored(), kAll) << row.name;  // no status clears anything here
    }
}

TEST_F(ServiceTest, StudioTaskIdStaysOneEncodedPathSegment) {
    sign_in();
    for (std::string id : {"task-1", "../../keys/ensure", "a?b=c#d", "..", ""})
        ASSERT_TRUE(studio_task(env, id)) << id;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, "/api/desktop/studio/tasks/task-1");
    EXPECT_EQ(requests[1].target, "/api/desktop/studio/tasks/..%2F..%2Fkeys%2Fensure");
    EXPECT_EQ(requests[2].target, "/api/desktop/studio/tasks/a%3Fb%3Dc%23d");
    EXPECT_EQ(requests[3].target, "/api/desktop/studio/tasks/%2E%2E");
    EXPECT_EQ(requests[4].target, "/api/desktop/studio/tasks/");
    for (const auto& r : requests) EXPECT_EQ(r.method, "GET");
}

TEST_F(ServiceTest, StudioAndPasswordCallsNeedASession) {
    const std::string message = "not signed in; please sign in again";
    EXPECT_EQ(change_password(env, "a", "b").error(), message);
    EXPECT_EQ(studio_models(env).error(), message);
    EXPECT_EQ(studio_tasks(env).error(), message);
    EXPECT_EQ(studio_submit(env, Json::object()).error(), message);
    EXPECT_EQ(studio_task(env, "t").error(), message);
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace kelvara::test
