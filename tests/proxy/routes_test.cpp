// The route table: methods, exact paths, the {action} segment and queries.
#include "proxy/routes.hpp"

#include <gtest/gtest.h>

namespace kelvara::proxy {
namespace {

namespace http = boost::beast::http;

TEST(Routes, TableOfTargets) {
    struct Case {
        http::verb method;
        const char* target;
        RouteOutcome outcome;
        Handler handler;
        const char* action;
    };
    using O = RouteOutcome;
    using H = Handler;
    const Case cases[] = {
        {http::verb::post, "/claude-desktop", O::Matched, H::Anthropic, ""},
        {http::verb::post, "/claude-desktop/v1/messages", O::Matched, H::Anthropic, ""},
        {http::verb::post, "/v1/messages?beta=true", O::Matched, H::Anthropic, ""},
        {http::verb::get, "/v1/models", O::Matched, H::AnthropicModels, ""},
        {http::verb::get, "/claude-desktop/v1/models", O::Matched, H::AnthropicModels, ""},
        {http::verb::get, "/v1beta/models?pageSize=5", O::Matched, H::GeminiModels, ""},
        {http::verb::get, "/v1beta/models/gemini-pro", O::Matched, H::GeminiModel, "gemini-pro"},
        {http::verb::get, "/v1beta/models/models%2Fgemini-pro", O::Matched, H::GeminiModel,
         "models/gemini-pro"},
        {http::verb::post, "/v1beta/models/gemini-pro:streamGenerateContent?alt=sse", O::Matched,
         H::Gemini, "gemini-pro:streamGenerateContent"},
        {http::verb::post, "/v1beta/models/a%3Ab%20c", O::Matched, H::Gemini, "a:b c"},
        {http::verb::get, "/v1/messages", O::MethodNotAllowed, H::Anthropic, ""},
        {http::verb::post, "/v1/models", O::MethodNotAllowed, H::Anthropic, ""},
        {http::verb::put, "/v1beta/models/x", O::MethodNotAllowed, H::Anthropic, ""},
        {http::verb::post, "/v1/messages/", O::NotFound, H::Anthropic, ""},
        {http::verb::get, "/v1/models/", O::NotFound, H::Anthropic, ""},
        {http::verb::get, "/v1beta/models/", O::NotFound, H::Anthropic, ""},
        {http::verb::get, "/v1beta/models/a/b", O::NotFound, H::Anthropic, ""},
        {http::verb::get, "/", O::NotFound, H::Anthropic, ""},
        {http::verb::get, "/v1beta/models/%zz", O::BadSegment, H::GeminiModel, ""},
        {http::verb::get, "/v1beta/models/%C3", O::BadSegment, H::GeminiModel, ""},
        {http::verb::get, "/v1beta/models/%4", O::BadSegment, H::GeminiModel, ""},
    };
    for (const Case& c : cases) {
        RouteMatch match = match_route(c.method, c.target);
        EXPECT_EQ(match.outcome, c.outcome) << c.target;
        if (c.outcome != O::Matched) continue;
        EXPECT_EQ(match.handler, c.handler) << c.target;
        EXPECT_EQ(match.action, c.action) << c.target;
    }
}

}  // namespace
}  // namespace kelvara::proxy
