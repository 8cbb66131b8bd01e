// Answers that carry a secret and are malformed: the message that reaches
// the page quotes none of the secret, and nothing is stored.
#include <gtest/gtest.h>

#include "auth/account.hpp"
#include "auth/login_exchange.hpp"
#include "service_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;

// The first 4-byte piece of `secret` found in `text`, or "" when none is.
std::string quoted_piece(const std::string& text, const std::string& secret) {
    for (std::size_t i = 0; i + 4 <= secret.size(); ++i)
        if (text.find(secret.substr(i, 4)) != std::string::npos) return secret.substr(i, 4);
    return "";
}

const std::string kKey = "sk-live-Q7ZX9W2MPL4KVB8R";

struct Row {
    const char* name;
    std::string body;
    std::string message;  // what the message starts with
};

TEST_F(ServiceTest, AMalformedKeyAnswerQuotesNoByteOfTheKey) {
    const std::string rest = R"(","keyMasked":"sk-…4KVB","keyType":"live","created":false,)"
                             R"("spendLimit":{"enabled":false,"spentUsd":0,"reached":false}})";
    const std::vector<Row> rows = {
        {"cut short", R"({"key":")" + kKey.substr(0, 16),
         "invalid key response: parse error at line 1, column 25: syntax error while parsing "
         "value - invalid string: missing closing quote"},
        {"cut after the key", R"({"key":")" + kKey + "\"", "invalid key response: parse error"},
        {"raw control character",
         R"({"key":")" + kKey.substr(0, 12) + "\x01" + kKey.substr(12) + rest,
         "invalid key response: parse error at line 1, column 21: syntax error while parsing "
         "value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
        {"raw line feed", R"({"key":")" + kKey + "\n" + rest,
         "invalid key response: parse error at line 2, column 0: syntax error while parsing "
         "value - invalid string: control character U+000A (LF) must be escaped to \\u000A or "
         "\\n"},
    };
    for (const Row& row : rows) {
        sign_in();
        service.on("POST", "/api/desktop/keys/ensure",
                   Reply::text(200, row.body, "application/json"));
        auto result = ensure_key(env);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error().rfind(row.message, 0), 0u) << row.name << ": " << result.error();
        EXPECT_EQ(quoted_piece(result.error(), kKey), "") << row.name << ": " << result.error();
        EXPECT_EQ(secrets::get_secret(env, secrets::kApiKey), "sk-1") << row.name;
    }
}

TEST_F(ServiceTest, AMalformedExchangeAnswerQuotesNoByteOfTheToken) {
    const std::string token = "dt-9F3KQ2ZL7XWM4PVB";
    const std::vector<Row> rows = {
        {"cut short", R"({"token":")" + token.substr(0, 12),
         "invalid exchange response: parse error"},
        {"raw control character",
         R"({"token":")" + token.substr(0, 9) + "\x1f" + token.substr(9) +
             R"(","user":{"email":"ann@example.com"}})",
         "invalid exchange response: parse error"},
    };
    for (const Row& row : rows) {
        service.on("POST", "/api/desktop/exchange", Reply::text(200, row.body, "application/json"));
        auto result = login::exchange_code(env, "code", "verifier", "http://127.0.0.1:1/callback");
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error().rfind(row.message, 0), 0u) << row.name << ": " << result.error();
        EXPECT_EQ(quoted_piece(result.error(), token), "") << row.name << ": " << result.error();
    }
}

TEST_F(ServiceTest, AnswersWithoutASecretKeepTheReadersExcerpt) {
    // The catalog carries no secret: its reader's excerpt still helps.
    sign_in();
    service.on("GET", "/api/desktop/catalog",
               Reply::text(200, R"({"models":[{"id":"gpt-x)", "application/json"));
    auto result = load_catalog(env);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("last read: '\"gpt-x'"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace kelvara::test
