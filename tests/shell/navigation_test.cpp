// The navigation lock and the page origin it rests on.
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

#include "shell/page_origin.hpp"

namespace kelvara::shell {
namespace {

TEST(PageOrigin, OnlyTheAppSchemeOnLocalhost) {
    struct Case {
        const char* uri;
        bool page;
    };
    const Case cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost/assets/index-abc.js?x=1#y", true},
        {"app://localhost", true},
        {"APP://LocalHost/index.html", true},
        {"app://localhost:8080/index.html", false},
        {"app://user@localhost/index.html", false},
        {"app://localhost@evil.example/", false},
        {"app://localhost.evil.example/", false},
        {"app://evil.example/", false},
        {"app:/index.html", false},
        {"app:index.html", false},
        {"http://localhost/index.html", false},
        {"https://kelvara.app/", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"data:text/html,<p>", false},
        {"", false},
        {"localhost/index.html", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_page_origin(c.uri), c.page) << c.uri;
    }
    EXPECT_EQ(page_url("index.html"), "app://localhost/index.html");
    EXPECT_EQ(page_url("/index.html"), "app://localhost/index.html");
}

TEST(NavigationLock, Decisions) {
    using enum NavigationDecision;
    constexpr auto kNav = NavigationKind::Navigation;
    constexpr auto kNew = NavigationKind::NewWindow;
    struct Case {
        const char* uri;
        NavigationKind kind;
        bool user;
        NavigationDecision expected;
    };
    const Case cases[] = {
        // The page itself, loaded, reloaded or navigated within.
        {"app://localhost/index.html", kNav, false, Allow},
        {"app://localhost/index.html#settings", kNav, true, Allow},
        // It never gets a second window.
        {"app://localhost/index.html", kNew, true, Refuse},
        // Followed links to the web and mail leave for the system opener.
        {"https://kelvara.app/pricing", kNav, true, OpenExternally},
        {"http://example.com/", kNav, true, OpenExternally},
        {"https://example.com/", kNew, true, OpenExternally},
        {"mailto:support@kelvara.app", kNav, true, OpenExternally},
        {"HTTPS://Example.com/", kNew, true, OpenExternally},
        // Script alone opens nothing and goes nowhere.
        {"https://example.com/", kNav, false, Refuse},
        {"https://example.com/", kNew, false, Refuse},
        {"mailto:a@b.c", kNav, false, Refuse},
        // A dropped file, and every other scheme, is refused.
        {"file:///home/user/picture.png", kNav, true, Refuse},
        {"file:///etc/passwd", kNav, false, Refuse},
        {"about:blank", kNav, false, Refuse},
        {"data:text/html,<script>1</script>", kNav, true, Refuse},
        {"javascript:alert(1)", kNav, true, Refuse},
        {"ftp://example.com/", kNav, true, Refuse},
        {"app://evil.example/index.html", kNav, true, Refuse},
        {"https:///nohost", kNav, true, Refuse},
        {"https:example.com", kNav, true, Refuse},
        {"", kNav, true, Refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_navigation(c.uri, c.kind, c.user), c.expected)
            << c.uri << (c.kind == kNew ? " (new window)" : "") << (c.user ? " (user)" : "");
    }
}

}  // namespace
}  // namespace kelvara::shell
