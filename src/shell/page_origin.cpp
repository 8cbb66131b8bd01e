#include "shell/page_origin.hpp"

#include <algorithm>
#include <cctype>

namespace kelvara::shell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<UriOrigin> parse_uri_origin(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || !is_scheme(uri.substr(0, colon))) return std::nullopt;
    UriOrigin origin;
    origin.scheme = lower(uri.substr(0, colon));
    std::string_view rest = uri.substr(colon + 1);
    if (!rest.starts_with("//")) return origin;

    origin.has_authority = true;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Browsers also end the authority at a backslash for special schemes.
    authority = authority.substr(0, authority.find('\\'));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        origin.has_user_info = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
        authority.remove_prefix(host.size());
        if (authority.starts_with(':')) origin.port = authority.substr(1);
    } else if (auto port = authority.find(':'); port != std::string_view::npos) {
        host = authority.substr(0, port);
        origin.port = authority.substr(port + 1);
    }
    origin.host = lower(host);
    return origin;
}

std::string page_url(std::string_view relative) {
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return std::string(kPageScheme) + "://" + std::string(kPageHost) + "/" + std::string(relative);
}

bool is_page_origin(std::string_view uri) {
    auto origin = parse_uri_origin(uri);
    return origin && origin->scheme == kPageScheme && origin->has_authority &&
           !origin->has_user_info && origin->host == kPageHost && origin->port.empty();
}

}  // namespace kelvara::shell
