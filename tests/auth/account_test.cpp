// The account operations against the fake service: one row per answer of the
// service, with the message and the secrets left afterwards.
#include "auth/account.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;

template <class T>
std::string outcome(const Result<T>& result) {
    return result ? dump_compact(OrderedJson(*result)) : "error: " + result.error();
}

struct Row {
    const char* name;
    Reply reply;
    std::string outcome;  // the answer as the page gets it, or "error: {message}"
    std::string secrets;  // the secrets left afterwards
};

TEST_F(ServiceTest, SessionInfoRows) {
    const std::string signed_in = R"({"loggedIn":true,"email":"ann@example.com"})";
    const std::string signed_out = R"({"loggedIn":false,"email":null})";
    std::vector<Row> rows = {
        {"200", Reply::json(200, Json::object()), signed_in, kAll},
        {"404", Reply::empty(404), signed_in, kAll},
        {"500", Reply::text(500, "<html>"), signed_in, kAll},
        {"no answer", Reply::reset(), signed_in, kAll},
        {"401", Reply::empty(401), signed_out, ""},
        {"403", Reply::json(403, Json{{"error", "revoked"}}), signed_out, ""},
    };
    for (const auto& row : rows) {
        sign_in();
        service.on("GET", "/api/desktop/devices", row.reply);
        EXPECT_EQ(dump_compact(OrderedJson(session_info(env))), row.outcome) << row.name;
        EXPECT_EQ(stored(), row.secrets) << row.name;
    }
    // A reset on a reused connection is retried once on a fresh one.
    auto sent = service.requests_to("GET", "/api/desktop/devices");
    ASSERT_GE(sent.size(), rows.size());
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer dt-1");

    // After the 403 cleared everything, and with a token but no e-mail, no
    // request is made.
    service.clear_requests();
    EXPECT_EQ(dump_compact(OrderedJson(session_info(env))), signed_out);
    ASSERT_TRUE(secrets::set_secret(env, secrets::kDeviceToken, "dt-2"));
    EXPECT_EQ(dump_compact(OrderedJson(session_info(env))), signed_out);
    EXPECT_EQ(stored(), "device-token");
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ServiceTest, EnsureKeyRows) {
    const Json error_body{{"error", "session \"expired\""}};
    std::vector<Row> rows = {
        {"success", Reply::json(200, FakeService::default_ensure_response()),
         R"({"keyMasked":"sk-fake-****cdef","keyType":"desktop","created":false,"spendLimit":)"
         R"({"enabled":false,"limitUsd":null,"spentUsd":1.5,"reached":false,"resetAt":null}})",
         kAll},
        {"401 with an error text", Reply::json(401, error_body),
         R"(error: could not provision API key: session "expired")", ""},
        {"403 with the same text", Reply::json(403, error_body),
         R"(error: could not provision API key: session "expired")", kAll},
        {"502 with HTML", Reply::text(502, "<html>bad</html>", "text/html"),
         "error: could not provision API key: HTTP 502 Bad Gateway", kAll},
        {"error is an object", Reply::json(500, Json{{"error", {{"message", "x"}}}}),
         "error: could not provision API key: HTTP 500 Internal Server Error", kAll},
        {"error is empty", Reply::json(400, Json{{"error", ""}}),
         "error: could not provision API key: ", kAll},
        {"no spend limit",
         Reply::json(
             200, Json{{"key", "sk-new"}, {"keyMasked", "m"}, {"keyType", "t"}, {"created", true}}),
         "error: invalid key response: missing key `spendLimit`", kAll},
        {"no answer", Reply::reset(), "", kAll},
    };
    for (const auto& row : rows) {
        sign_in();
        service.on("POST", "/api/desktop/keys/ensure", row.reply);
        auto result = ensure_key(env);
        if (row.outcome.empty()) {
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(result.error().rfind("key provisioning request failed: ", 0), 0u)
                << result.error();
        } else {
            EXPECT_EQ(outcome(result), row.outcome) << row.name;
        }
        EXPECT_EQ(stored(), row.secrets) << row.name;
        if (row.secrets == kAll) {
            EXPECT_EQ(secrets::get_secret(env, secrets::kApiKey),
                      std::string(row.name) == "success" ? "sk-fake-0123456789abcdef" : "sk-1")
                << row.name;
        }
    }
    auto sent = service.requests_to("POST", "/api/desktop/keys/ensure");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer dt-1");
}

TEST_F(ServiceTest, LoadCatalogRows) {
    Json quoted = FakeService::default_catalog();
    quoted["models"][1]["outputPricePerMillion"] = "10";
    std::vector<Row> rows = {
        {"401 keeps the session", Reply::json(401, Json{{"error", "nope"}}),
         "error: could not load model catalog: HTTP 401 Unauthorized", kAll},
        {"empty body", Reply::empty(200),
         "error: invalid catalog response: parse error at line 1, column 1: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal",
         kAll},
        {"quoted price", Reply::json(200, quoted),
         "error: invalid catalog response: `models[1].outputPricePerMillion`: expected a number, "
         "found a string",
         kAll},
        {"trailing garbage", Reply::text(200, R"({"models":[]}])", "application/json"),
         "error: invalid catalog response: parse error at line 1, column 14: syntax error while "
         "parsing value - unexpected ']'; expected end of input",
         kAll},
        {"duplicate key", Reply::text(200, R"({"models":[],"models":[]})", "application/json"),
         "error: invalid catalog response: duplicate key `models`", kAll},
        {"empty list", Reply::json(200, Json{{"models", Json::array()}}), "[]", kAll},
    };
    for (const auto& row : rows) {
        sign_in();
        service.on("GET", "/api/desktop/catalog", row.reply);
        EXPECT_EQ(outcome(load_catalog(env)), row.outcome) << row.name;
        EXPECT_EQ(stored(), row.secrets) << row.name;
    }
}

TEST_F(ServiceTest, LoadCatalogGivesTheModelsInOrderWithoutUnknownKeys) {
    sign_in();
    Json catalog = FakeService::default_catalog();
    catalog["models"][0]["description"] = "not passed on";
    catalog["models"][2]["inputPricePerMillion"] = 2;  // an integer is a number
    service.on("GET", "/api/desktop/catalog", Reply::json(200, catalog));
    auto models = load_catalog(env);
    ASSERT_TRUE(models) << models.error();
    ASSERT_EQ(models->size(), 4u);
    EXPECT_EQ((*models)[0].id, "claude-sonnet-4-5");
    EXPECT_EQ((*models)[3].id, "deepseek-chat");
    Json written = Json::parse(dump_compact(OrderedJson(*models)));
    catalog["models"][0].erase("description");
    EXPECT_EQ(written, catalog["models"]);
    EXPECT_EQ(service.requests_to("GET", "/api/desktop/catalog")[0].header("Authorization"),
              "Bearer dt-1");
}

TEST_F(ServiceTest, LoadAccountRows) {
    struct AccountRow {
        const char* name;
        Reply account;
        std::optional<Reply> fallback;  // the key query's answer, if one is expected
        std::string outcome;
    };
    std::vector<AccountRow> rows = {
        {"account",
         Reply::json(200, Json{{"email", "a@x.io"}, {"balanceUsd", 7}, {"currency", "EUR"}}),
         std::nullopt, R"({"email":"a@x.io","balanceUsd":7.0,"currency":"EUR"})"},
        {"unreadable account", Reply::json(200, Json{{"email", "a@x.io"}, {"currency", "EUR"}}),
         std::nullopt, "error: invalid account response: missing key `balanceUsd`"},
        {"403: no fallback", Reply::empty(403), std::nullopt,
         "error: could not load account balance: HTTP 403 Forbidden"},
        {"405: fallback", Reply::empty(405), Reply::json(200, Json{{"balance", 3}}),
         R"({"email":"ann@example.com","balanceUsd":3.0,"currency":"USD"})"},
        {"404: fallback", Reply::text(404, "gone"),
         Reply::json(200, Json{{"balance", 12.25}, {"x", 1}}),
         R"({"email":"ann@example.com","balanceUsd":12.25,"currency":"USD"})"},
        {"fallback balance quoted", Reply::empty(404), Reply::json(200, Json{{"balance", "12.5"}}),
         "error: balance response is missing balance"},
        {"fallback balance missing", Reply::empty(404), Reply::json(200, Json{{"total", 1}}),
         "error: balance response is missing balance"},
        {"fallback not an object", Reply::empty(404), Reply::json(200, Json::array({1})),
         "error: balance response is missing balance"},
        {"fallback not JSON", Reply::empty(404), Reply::text(200, "balance=1"),
         "error: invalid balance response: parse error at line 1, column 1: syntax error while "
         "parsing value - invalid literal; last read: 'b'"},
        {"fallback failed", Reply::empty(405), Reply::json(500, Json{{"error", "x"}}),
         "error: could not load account balance: HTTP 500 Internal Server Error"},
    };
    for (const auto& row : rows) {
        sign_in();
        service.clear_requests();
        service.on("GET", "/api/desktop/account", row.account);
        if (row.fallback) service.on("POST", "/api/key-query", *row.fallback);
        EXPECT_EQ(outcome(load_account(env)), row.outcome) << row.name;
        EXPECT_EQ(stored(), kAll) << row.name;
        auto queries = service.requests_to("POST", "/api/key-query");
        ASSERT_EQ(queries.size(), row.fallback ? 1u : 0u) << row.name;
        if (row.fallback) {
            EXPECT_EQ(queries[0].body, R"({"key":"sk-1","offset":0})");
            EXPECT_EQ(queries[0].header("Content-Type"), "application/json");
            EXPECT_FALSE(queries[0].header("Authorization")) << row.name;
        }
    }
}

TEST_F(ServiceTest, BalanceFallbackWithoutKeyOrEmail) {
    sign_in();
    service.on("GET", "/api/desktop/account", Reply::empty(405));
    service.on("POST", "/api/key-query", Reply::json(200, Json{{"balance", 1}}));
    secrets::clear_secret(env, secrets::kDeviceEmail);
    EXPECT_EQ(outcome(load_account(env)), R"({"email":"","balanceUsd":1.0,"currency":"USD"})");
    secrets::clear_secret(env, secrets::kApiKey);
    EXPECT_EQ(outcome(load_account(env)), "error: no API key is available for balance lookup");
    EXPECT_EQ(service.requests_to("POST", "/api/key-query").size(), 1u);
}

TEST_F(ServiceTest, UnreachableServiceMessages) {
    sign_in();
    env.service_base_url = "http://127.0.0.1:1";
    auto starts = [](const std::string& text, const std::string& prefix) {
        return text.rfind(prefix, 0) == 0 && text.size() > prefix.size();
    };
    EXPECT_TRUE(starts(ensure_key(env).error(), "key provisioning request failed: "));
    EXPECT_TRUE(starts(load_catalog(env).error(), "catalog request failed: "));
    EXPECT_TRUE(starts(load_account(env).error(), "account request failed: "));
    EXPECT_EQ(stored(), kAll);
}

TEST_F(ServiceTest, NotSignedInSendsNothing) {
    const std::string message = "not signed in; please sign in again";
    EXPECT_EQ(ensure_key(env).error(), message);
    EXPECT_EQ(load_catalog(env).error(), message);
    EXPECT_EQ(load_account(env).error(), message);
    EXPECT_FALSE(session_info(env).logged_in);
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace kelvara::test
