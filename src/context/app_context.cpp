// build_app_context: the packaged definition, resolved for this process.
#include "context/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "context/packaged_page.hpp"

namespace kelvara {
namespace {

// "MAJOR.MINOR.PATCH" with plain decimal numbers; no pre-release or build
// suffix is packaged.
SemanticVersion parse_version(std::string_view text) {
    SemanticVersion version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (cursor == end || *cursor != '.') throw std::runtime_error("bad version");
            ++cursor;
        }
        if (cursor != end && *cursor == '0' && cursor + 1 != end && cursor[1] != '.')
            throw std::runtime_error("bad version");  // leading zero
        auto [next, ec] = std::from_chars(cursor, end, *parts[i]);
        if (ec != std::errc() || next == cursor) throw std::runtime_error("bad version");
        cursor = next;
    }
    if (cursor != end) throw std::runtime_error("bad version");
    return version;
}

std::string_view content_type_of(std::string_view path) {
    auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends_with(".html")) return "text/html";
    if (ends_with(".js")) return "text/javascript";
    if (ends_with(".css")) return "text/css";
    return "application/octet-stream";
}

// The page's policy with the service host in place of {host}, and the module
// script's hash added to script-src beside 'self' (which still loads it).
std::string content_security_policy(std::string_view policy_template, std::string_view service_host,
                                    std::string_view script_sha256) {
    std::string policy;
    constexpr std::string_view placeholder = "{host}";
    for (std::size_t at = 0; at < policy_template.size();) {
        if (policy_template.substr(at).starts_with(placeholder)) {
            policy += service_host;
            at += placeholder.size();
        } else {
            policy += policy_template[at++];
        }
    }
    policy += "; script-src 'self' 'sha256-";
    policy += script_sha256;
    policy += "'";
    return policy;
}

}  // namespace

AppContext build_app_context(const std::string& service_host) {
    const packaged::Page& page = packaged::PACKAGED_PAGE;
    AppContext context;
    context.product_name = page.identity.product_name;
    context.version = parse_version(page.identity.version);
    context.version_text = page.identity.version;
    context.identifier = page.identity.identifier;
    context.package_name = page.identity.package_name;
    context.authors = page.identity.authors;
    context.description = page.identity.description;

    context.window = WindowDefinition{
        std::string(page.window.label),
        std::string(page.window.url),
        std::string(page.window.title),
        page.window.width,
        page.window.height,
        page.window.min_width,
        page.window.min_height,
    };

    context.content_security_policy =
        content_security_policy(page.csp_template, service_host, page.module_script_sha256);

    for (const packaged::Asset& asset : page.assets) {
        context.assets.push_back(
            {asset.path, content_type_of(asset.path), asset.brotli, asset.size});
    }
    for (std::string_view icon : page.icon_files) context.icon_files.emplace_back(icon);
    std::copy(page.default_window_icon.begin(), page.default_window_icon.end(),
              context.default_window_icon.begin());
    return context;
}

const PageAsset* find_asset(const AppContext& context, std::string_view path) {
    for (const PageAsset& asset : context.assets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace kelvara
