#include "proxy/routes.hpp"

#include <array>

#include "lib/hex_digit.hpp"
#include "lib/utf8.hpp"

namespace kelvara::proxy {
namespace http = boost::beast::http;

namespace {

struct Route {
    http::verb method;
    std::string_view path;  // "{action}" stands for one segment
    Handler handler;
};

constexpr std::string_view kAction = "{action}";

constexpr std::array<Route, 8> kRoutes{{
    {http::verb::post, "/claude-desktop", Handler::Anthropic},
    {http::verb::post, "/claude-desktop/v1/messages", Handler::Anthropic},
    {http::verb::get, "/claude-desktop/v1/models", Handler::AnthropicModels},
    {http::verb::post, "/v1/messages", Handler::Anthropic},
    {http::verb::get, "/v1/models", Handler::AnthropicModels},
    {http::verb::get, "/v1beta/models", Handler::GeminiModels},
    {http::verb::get, "/v1beta/models/{action}", Handler::GeminiModel},
    {http::verb::post, "/v1beta/models/{action}", Handler::Gemini},
}};

// Matches the path against a pattern; on success sets segment to the raw
// {action} text (if the pattern has one).
bool path_matches(std::string_view pattern, std::string_view path, std::string_view& segment) {
    auto hole = pattern.find(kAction);
    if (hole == std::string_view::npos) return pattern == path;
    auto prefix = pattern.substr(0, hole);
    if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return false;
    segment = path.substr(prefix.size());
    return segment.find('/') == std::string_view::npos;
}

}  // namespace

bool decode_segment(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) return false;
        int high = hex_digit_value(raw[i + 1]);
        int low = hex_digit_value(raw[i + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return is_valid_utf8(out);
}

RouteMatch match_route(http::verb method, std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    RouteMatch match;
    for (const Route& route : kRoutes) {
        std::string_view segment;
        if (!path_matches(route.path, path, segment)) continue;
        if (route.method != method) {
            match.outcome = RouteOutcome::MethodNotAllowed;
            continue;
        }
        match.handler = route.handler;
        if (route.path.find(kAction) != std::string_view::npos &&
            !decode_segment(segment, match.action)) {
            match.outcome = RouteOutcome::BadSegment;
            return match;
        }
        match.outcome = RouteOutcome::Matched;
        return match;
    }
    return match;
}

}  // namespace kelvara::proxy
