#include "shell/navigation.hpp"

#include "shell/page_origin.hpp"

namespace kelvara::shell {

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind,
                                     bool user_activated) {
    if (is_page_origin(uri)) {
        // The page stays in its one window; it never opens a second one.
        return kind == NavigationKind::Navigation ? NavigationDecision::Allow
                                                  : NavigationDecision::Refuse;
    }
    auto origin = parse_uri_origin(uri);
    if (!origin || !user_activated) return NavigationDecision::Refuse;
    bool web = (origin->scheme == "http" || origin->scheme == "https") && origin->has_authority &&
               !origin->host.empty();
    if (web || origin->scheme == "mailto") return NavigationDecision::OpenExternally;
    return NavigationDecision::Refuse;
}

}  // namespace kelvara::shell
