// The page's custom scheme: what the shell answers for each request path.
//
// Assets are looked up by absolute path and decompressed per request; the
// content security policy goes with "/index.html"; anything else is 404.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.hpp"

namespace kelvara::shell {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
    std::string body;
};

// uri: the whole request address; path: its path, without query or fragment
// ("/" is the page). Requests for any origin but the page's are 404.
PageResponse serve_page_request(const AppContext& context, std::string_view uri,
                                std::string_view path);

}  // namespace kelvara::shell
