#include "shell/page_scheme.hpp"

#include "shell/page_origin.hpp"

namespace kelvara::shell {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

PageResponse plain(int status, std::string body) {
    PageResponse response;
    response.status = status;
    response.content_type = "text/plain";
    response.headers = {{"Content-Type", "text/plain"}};
    response.body = std::move(body);
    return response;
}

}  // namespace

PageResponse serve_page_request(const AppContext& context, std::string_view uri,
                                std::string_view path) {
    if (!is_page_origin(uri)) return plain(404, "not found");
    if (path.empty() || path == "/") path = kIndexPath;
    const PageAsset* asset = find_asset(context, path);
    if (!asset) return plain(404, "not found");

    Result<std::string> bytes = decompress_asset(*asset);
    if (!bytes) return plain(500, bytes.error());

    PageResponse response;
    response.content_type = std::string(asset->content_type);
    response.headers.emplace_back("Content-Type", response.content_type);
    if (asset->path == kIndexPath) {
        response.headers.emplace_back("Content-Security-Policy", context.content_security_policy);
    }
    response.body = std::move(*bytes);
    return response;
}

}  // namespace kelvara::shell
