// The model lists: exact protocols, catalog order, empty lists, the single
// Gemini model, and catalog failures through the gateway.
#include "proxy/model_lists.hpp"

#include <gtest/gtest.h>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

using proxy::ListedModel;

// Each entry tests one filter. "claude-a" is Anthropic only, "both" is in both lists, and
// "capital" is in neither because protocol names match case-sensitively. The two "gem:1" entries
// show that duplicate ids are both kept, in catalog order.
const std::vector<ListedModel> kCatalog = {
    {"claude-a", "Claude A", {"anthropic"}},
    {"both", "Both", {"gemini", "anthropic"}},
    {"capital", "Capital", {"Anthropic", "Gemini"}},
    {"gem:1", "Gem One", {"openai-chat", "gemini"}},
    {"gem:1", "Gem One Again", {"gemini"}},
};

TEST(ModelLists, BuiltFromTheCatalog) {
    // first_id and last_id come from the first and last entries the filter keeps, so "capital" and
    // the Gemini-only entries never affect them.
    EXPECT_EQ(
        dump_compact(proxy::anthropic_model_list(kCatalog)),
        R"({"data":[{"display_name":"Claude A","id":"claude-a","type":"model"},{"display_name":"Both","id":"both","type":"model"}],"first_id":"claude-a","has_more":false,"last_id":"both"})");
    // Three of the five entries qualify. Each name is the id with "models/" in front, and an extra
    // protocol such as openai-chat does not exclude an entry.
    EXPECT_EQ(
        dump_compact(proxy::gemini_model_list(kCatalog)),
        R"({"models":[{"displayName":"Both","name":"models/both","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"]},{"displayName":"Gem One","name":"models/gem:1","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"]},{"displayName":"Gem One Again","name":"models/gem:1","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"]}]})");
    // An empty catalog gives null first_id and last_id, not empty strings.
    EXPECT_EQ(dump_compact(proxy::anthropic_model_list({})),
              R"({"data":[],"first_id":null,"has_more":false,"last_id":null})");
    EXPECT_EQ(dump_compact(proxy::gemini_model_list({})), R"({"models":[]})");

    // When two entries share an id, the first one in catalog order is returned.
    EXPECT_EQ(proxy::find_gemini_model(kCatalog, "models/gem:1")["displayName"], "Gem One");
    EXPECT_EQ(proxy::find_gemini_model(kCatalog, "gem:1")["displayName"], "Gem One");
    // Only one "models/" prefix is removed, so a doubled prefix finds nothing.
    EXPECT_TRUE(proxy::find_gemini_model(kCatalog, "models/models/gem:1").is_null());
    EXPECT_TRUE(proxy::find_gemini_model(kCatalog, "claude-a").is_null());
    // "capital" lists "Gemini" with a capital letter, which does not count as the gemini protocol.
    EXPECT_TRUE(proxy::find_gemini_model(kCatalog, "capital").is_null());
}

class ModelListRoutes : public GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        // The routes fetch the catalog with this device token.
        ASSERT_TRUE(secrets::set_secret(env, secrets::kDeviceToken, "device-1"));
    }
};

TEST_F(ModelListRoutes, ServedFromTheServiceCatalogWithTheDeviceToken) {
    secrets::clear_secret(env, secrets::kApiKey);  // the lists need no API key
    // The "limit" query does not change the list here.
    for (const char* route : {"/v1/models", "/claude-desktop/v1/models?limit=5"}) {
        auto answer = call("GET", route);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(
            answer.body,
            R"({"data":[{"display_name":"Claude Sonnet 4.5","id":"claude-sonnet-4-5","type":"model"}],"first_id":"claude-sonnet-4-5","has_more":false,"last_id":"claude-sonnet-4-5"})");
    }
    auto gemini = call("GET", "/v1beta/models?pageToken=x");
    EXPECT_EQ(gemini.status, 200);
    EXPECT_EQ(
        gemini.body,
        R"({"models":[{"displayName":"Gemini 2.5 Pro","name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent","streamGenerateContent","countTokens"]}]})");

    // The encoded slash is decoded, so the prefixed name resolves.
    auto one = call("GET", "/v1beta/models/models%2Fgemini-2.5-pro");
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.json()["name"], "models/gemini-2.5-pro");
    // The ":generateContent" suffix stays part of the model name, so no entry matches.
    auto with_method = call("GET", "/v1beta/models/gemini-2.5-pro:generateContent");
    EXPECT_EQ(with_method.status, 404);
    EXPECT_EQ(with_method.body, R"({"error":{"message":"unknown Gemini model"}})");

    auto catalog_calls = service.requests_to("GET", "/api/desktop/catalog");
    // Two Anthropic lists, one Gemini list and two single lookups make five fetches.
    ASSERT_EQ(catalog_calls.size(), 5u);  // no cache
    EXPECT_EQ(catalog_calls[0].header("authorization"), "Bearer device-1");
}

TEST_F(ModelListRoutes, CatalogFailuresAnswer502WithTheirText) {
    secrets::clear_secret(env, secrets::kDeviceToken);
    auto signed_out = call("GET", "/v1/models");
    EXPECT_EQ(signed_out.status, 502);
    EXPECT_EQ(signed_out.json()["error"]["message"], "not signed in; please sign in again");

    ASSERT_TRUE(secrets::set_secret(env, secrets::kDeviceToken, "device-1"));
    service.on("GET", "/api/desktop/catalog", Reply::json(503, Json::object()));
    auto failed = call("GET", "/v1beta/models/x");
    EXPECT_EQ(failed.status, 502);
    // Only the prefix is checked, so text after the status may vary.
    EXPECT_EQ(failed.json()["error"]["message"].get<std::string>().rfind(
                  "could not load model catalog: HTTP 503", 0),
              0u)
        << failed.body;
}

}  // namespace
}  // namespace kelvara::test
