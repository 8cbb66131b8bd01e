// The gateway's route table, matched on the raw request target with the
// query removed. {action} is exactly one raw path segment, percent-decoded.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvara::proxy {

enum class Handler {
    Anthropic,
    AnthropicModels,
    GeminiModels,
    GeminiModel,
    Gemini,
};

enum class RouteOutcome {
    Matched,
    NotFound,          // no route has this path
    MethodNotAllowed,  // the path is served, with another method
    BadSegment,        // the {action} segment does not decode to UTF-8 text
};

struct RouteMatch {
    RouteOutcome outcome = RouteOutcome::NotFound;
    Handler handler = Handler::Anthropic;
    std::string action;  // decoded {action}, for the routes that have one
};

RouteMatch match_route(boost::beast::http::verb method, std::string_view target);

// Percent-decodes one path segment; false when an escape is malformed or
// the result is not valid UTF-8.
bool decode_segment(std::string_view raw, std::string& out);

}  // namespace kelvara::proxy
