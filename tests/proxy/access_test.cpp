// The access check: origins, host forms, header spellings and the token.
#include "proxy/access.hpp"

#include <gtest/gtest.h>

namespace kelvara::proxy {
namespace {

namespace http = boost::beast::http;

constexpr const char* kToken = "zvg_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcd";

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> stored;
    unsigned status;  // 0: accepted
};

std::string bearer(const std::string& token) {
    return "Bearer " + token;
}

TEST(Access, TableOfHeaderForms) {
    const std::string t = kToken;
    const std::optional<std::string> stored = t;
    const std::vector<Case> cases = {
        {"bearer on 127.0.0.1",
         {{"Host", "127.0.0.1:15721"}, {"Authorization", bearer(t)}},
         stored,
         0},
        {"lower-case bearer", {{"Host", "localhost"}, {"Authorization", "bearer " + t}}, stored, 0},
        {"ipv6 host", {{"Host", "[::1]:15721"}, {"Authorization", bearer(t)}}, stored, 0},
        {"host in capitals",
         {{"Host", "LOCALHOST:15721"}, {"Authorization", bearer(t)}},
         stored,
         0},
        {"x-goog-api-key", {{"Host", "127.0.0.1"}, {"x-goog-api-key", t}}, stored, 0},
        {"wrong bearer, right key",
         {{"Host", "127.0.0.1"}, {"Authorization", bearer("nope")}, {"X-Goog-Api-Key", t}},
         stored,
         0},
        {"origin wins over a valid token",
         {{"Host", "127.0.0.1"}, {"Origin", "http://example.test"}, {"Authorization", bearer(t)}},
         stored,
         403},
        {"empty origin",
         {{"Host", "127.0.0.1"}, {"Origin", ""}, {"Authorization", bearer(t)}},
         stored,
         403},
        {"origin without a token stored", {{"Origin", "x"}}, std::nullopt, 403},
        {"other port", {{"Host", "127.0.0.1:15722"}, {"Authorization", bearer(t)}}, stored, 401},
        {"trailing dot", {{"Host", "localhost."}, {"Authorization", bearer(t)}}, stored, 401},
        {"two hosts",
         {{"Host", "localhost, localhost"}, {"Authorization", bearer(t)}},
         stored,
         401},
        {"other address",
         {{"Host", "192.168.1.2:15721"}, {"Authorization", bearer(t)}},
         stored,
         401},
        {"no host", {{"Authorization", bearer(t)}}, stored, 401},
        {"empty host", {{"Host", ""}, {"Authorization", bearer(t)}}, stored, 401},
        {"BEARER prefix", {{"Host", "localhost"}, {"Authorization", "BEARER " + t}}, stored, 401},
        {"two blanks", {{"Host", "localhost"}, {"Authorization", "Bearer  " + t}}, stored, 401},
        {"text after the token",
         {{"Host", "localhost"}, {"Authorization", bearer(t) + " x"}},
         stored,
         401},
        {"key with a suffix", {{"Host", "localhost"}, {"x-goog-api-key", t + "\tx"}}, stored, 401},
        {"anthropic key header", {{"Host", "localhost"}, {"x-api-key", t}}, stored, 401},
        {"no token stored",
         {{"Host", "localhost"}, {"Authorization", bearer(t)}},
         std::nullopt,
         401},
        {"empty token stored, empty bearer",
         {{"Host", "localhost"}, {"Authorization", "Bearer "}},
         std::string(),
         401},
        {"empty token stored, empty key",
         {{"Host", "localhost"}, {"x-goog-api-key", ""}},
         std::string(),
         401},
        {"non-ascii bearer",
         {{"Host", "localhost"}, {"Authorization", bearer(t) + "\xC3\xA9"}},
         stored,
         401},
    };
    for (const Case& c : cases) {
        http::fields headers;
        for (const auto& [name, value] : c.headers) headers.insert(name, value);
        int reads = 0;
        auto answer = check_access(headers, allowed_hosts(15721), [&]() -> const std::string* {
            ++reads;
            return c.stored ? &*c.stored : nullptr;
        });
        ASSERT_EQ(answer ? answer->status : 0u, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(answer->message, "browser origins are not allowed") << c.what;
            EXPECT_EQ(reads, 0) << "the store is not read for an origin: " << c.what;
        } else if (c.status == 401) {
            EXPECT_EQ(answer->message, "invalid gateway token") << c.what;
        }
    }
}

TEST(Access, HostListFollowsThePort) {
    http::fields headers;
    headers.insert("Host", "localhost:4000");
    headers.insert("Authorization", bearer(kToken));
    const std::string stored = kToken;
    auto reader = [&] { return &stored; };
    EXPECT_FALSE(check_access(headers, allowed_hosts(4000), reader));
    EXPECT_TRUE(check_access(headers, allowed_hosts(15721), reader));
    EXPECT_EQ(allowed_hosts(15721),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1:15721", "localhost",
                                        "localhost:15721", "[::1]", "[::1]:15721"}));
}

TEST(Access, ConstantTimeComparison) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abd", "abc"));
    EXPECT_FALSE(constant_time_equal("ab", "abc"));
    EXPECT_FALSE(constant_time_equal("", "a"));
    // A trailing blank is white space around the value, which the HTTP parser
    // removes before the check; the comparison itself refuses it.
    EXPECT_FALSE(constant_time_equal("abc ", "abc"));
}

TEST(Access, ErrorBodyIsCompactJson) {
    EXPECT_EQ(error(401, "invalid gateway token").body(),
              R"({"error":{"message":"invalid gateway token"}})");
}

}  // namespace
}  // namespace kelvara::proxy
