// Strict reading of the service's records and field-ordered page records.
#include "auth/records.hpp"

#include <gtest/gtest.h>

#include "auth/strict_json.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;

const std::string kModel =
    R"({"id":"m","name":"M","billing":"token","protocols":["anthropic","openai-chat"],)"
    R"("recommended":true,"inputPricePerMillion":3,"outputPricePerMillion":15.5,)"
    R"("cachedInputPricePerMillion":0.3,"cacheWriteInputPricePerMillion":3.75})";

std::string catalog_of(const std::string& model) {
    return R"({"models":[)" + model + "]}";
}

struct CatalogCase {
    const char* name;
    std::string body;
    std::string error;  // "" when the catalog is accepted
};

TEST(Records, CatalogReaderRefusesWhatIsNotExactlyACatalog) {
    std::string quoted = kModel;
    quoted.replace(quoted.find("3,"), 2, R"("3",)");
    std::string null_name = kModel;
    null_name.replace(null_name.find(R"("M")"), 3, "null");
    std::string duplicate = kModel;
    duplicate.insert(1, R"("id":"x",)");
    std::string bad_protocol = kModel;
    bad_protocol.replace(bad_protocol.find(R"("openai-chat")"), 13, "7");

    std::vector<CatalogCase> cases = {
        {"extra keys are skipped", catalog_of(R"({"description":{"x":[1]},)" + kModel.substr(1)),
         ""},
        {"whitespace around the value", " \n" + catalog_of(kModel) + "\t\r\n ", ""},
        {"quoted price", catalog_of(quoted),
         "`models[0].inputPricePerMillion`: expected a number, found a string"},
        {"null where a text is required", catalog_of(null_name),
         "`models[0].name`: expected a string, found null"},
        {"duplicate key", catalog_of(duplicate), "duplicate key `id`"},
        {"protocol not a text", catalog_of(bad_protocol),
         "`models[0].protocols[1]`: expected a string, found a number"},
        {"missing key", R"({"model":[]})", "missing key `models`"},
        {"model not an object", catalog_of("[]"),
         "`models[0]`: expected an object for CatalogModel, found an array"},
        {"whole body of the wrong kind", "[]",
         "expected an object for CatalogResponse, found an array"},
        {"models not a list", R"({"models":{}})", "`models`: expected an array, found an object"},
    };
    for (const auto& c : cases) {
        auto read = read_catalog_response(c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.name << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), c.error) << c.name;
        }
    }
}

TEST(Records, BodiesThatAreNotExactlyOneJsonValueAreRefused) {
    struct Case {
        const char* name;
        std::string body;
        std::string error_part;
    };
    std::string deep(200, '[');
    std::vector<Case> cases = {
        {"empty body", "", "unexpected end of input"},
        {"trailing garbage", catalog_of("") + " x", "expected end of input"},
        {"second value", catalog_of("") + catalog_of(""), "expected end of input"},
        {"byte order mark", "\xEF\xBB\xBF" + catalog_of(""), "byte order mark"},
        {"nesting", R"({"models":)" + deep, "nesting deeper than 128 levels"},
        {"not JSON", "<html>", "syntax error"},
    };
    for (const auto& c : cases) {
        auto read = read_catalog_response(c.body);
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos)
            << c.name << ": " << read.error();
    }
    EXPECT_NE(read_catalog_response("").error().find("line 1, column 1"), std::string::npos);
}

TEST(Records, CatalogModelIsWrittenInFieldOrderWithoutUnknownKeys) {
    auto read = read_catalog_response(catalog_of(R"({"zzz":1,)" + kModel.substr(1)));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(dump_compact(OrderedJson(read->models)),
              "[" + kModel.substr(0, kModel.find("3,")) + "3.0," +
                  kModel.substr(kModel.find("3,") + 2) + "]");
}

TEST(Records, EnsureResponseAndTheKeyInfoWithoutTheKey) {
    const std::string limit = R"({"enabled":true,"spentUsd":1,"reached":false})";
    auto ok = read_ensure_response(R"({"key":"sk-secret","keyMasked":"sk-…t","keyType":"desktop",)"
                                   R"("created":true,"spendLimit":)" +
                                   limit + "}");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->key, "sk-secret");
    KeyInfo info{ok->key_masked, ok->key_type, ok->created, ok->spend_limit};
    EXPECT_EQ(dump_compact(OrderedJson(info)),
              R"({"keyMasked":"sk-…t","keyType":"desktop","created":true,"spendLimit":)"
              R"({"enabled":true,"limitUsd":null,"spentUsd":1.0,"reached":false,"resetAt":null}})");

    auto with_values = read_ensure_response(
        R"({"key":"k","keyMasked":"m","keyType":"t","created":false,"spendLimit":)"
        R"({"enabled":true,"limitUsd":25.5,"spentUsd":0.125,"reached":true,"resetAt":"2026-02-01"}})");
    ASSERT_TRUE(with_values) << with_values.error();
    EXPECT_EQ(
        dump_compact(OrderedJson(with_values->spend_limit)),
        R"({"enabled":true,"limitUsd":25.5,"spentUsd":0.125,"reached":true,"resetAt":"2026-02-01"})");

    struct Case {
        std::string body;
        std::string error;
    };
    for (
        const Case& c : std::vector<Case>{
            {R"({"key":"k","keyMasked":"m","keyType":"t","created":false})",
             "missing key `spendLimit`"},
            {R"({"key":"k","keyMasked":"m","keyType":"t","created":false,"spendLimit":{"enabled":true,"reached":false}})",
             "missing key `spentUsd` in `spendLimit`"},
            {R"({"key":"k","keyMasked":"m","keyType":"t","created":1,"spendLimit":{}})",
             "`created`: expected a boolean, found a number"},
            {R"({"key":"k","keyMasked":"m","keyType":"t","created":false,"spendLimit":null})",
             "`spendLimit`: expected an object for SpendLimit, found null"},
            {R"({"key":"k","keyMasked":"m","keyType":"t","created":false,"spendLimit":)"
             R"({"enabled":true,"spentUsd":1,"reached":false,"limitUsd":"5"}})",
             "`spendLimit.limitUsd`: expected a number or null, found a string"},
        }) {
        auto read = read_ensure_response(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error(), c.error);
        EXPECT_EQ(read.error().find("\"k\""), std::string::npos);  // the key never appears
    }
}

TEST(Records, ExchangeAndAccountResponses) {
    auto exchange = read_exchange_response(R"({"token":"t","user":{"email":"a@b.c","id":7}})");
    ASSERT_TRUE(exchange) << exchange.error();
    EXPECT_EQ(exchange->token, "t");
    EXPECT_EQ(exchange->user.email, "a@b.c");
    EXPECT_EQ(read_exchange_response(R"({"token":"t","user":{}})").error(),
              "missing key `email` in `user`");

    auto account = read_account_response(R"({"email":"a@b.c","balanceUsd":12,"currency":"EUR"})");
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ(dump_compact(OrderedJson(
                  AccountInfo{account->email, account->balance_usd, account->currency})),
              R"({"email":"a@b.c","balanceUsd":12.0,"currency":"EUR"})");
    EXPECT_EQ(
        read_account_response(R"({"email":"a@b.c","balanceUsd":null,"currency":"EUR"})").error(),
        "`balanceUsd`: expected a number, found null");
}

TEST(Records, SessionInfoIsWrittenWithAnExplicitNull) {
    EXPECT_EQ(dump_compact(OrderedJson(SessionInfo::signed_out())),
              R"({"loggedIn":false,"email":null})");
    EXPECT_EQ(dump_compact(OrderedJson(SessionInfo{true, "a@b.c"})),
              R"({"loggedIn":true,"email":"a@b.c"})");
}

TEST(Records, NumbersReadBackToTheSameValue) {
    for (double v : {0.1, 1e-7, 123456789.123, 1.7976931348623157e308, 5e-324}) {
        std::string text = Json(v).dump();
        auto back = read_json_value(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->get<double>(), v) << text;
    }
}

}  // namespace
}  // namespace kelvara::test
