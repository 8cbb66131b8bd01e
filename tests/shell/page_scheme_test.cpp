// The page's scheme: paths to assets, content types, the policy header on
// the page only, and 404 for everything else.
#include "shell/page_scheme.hpp"

#include <gtest/gtest.h>

namespace kelvara::shell {
namespace {

std::string header(const PageResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

TEST(PageScheme, ServesThePackagedAssets) {
    AppContext context = build_app_context("kelvara.app");
    std::string script, stylesheet;
    for (const PageAsset& asset : context.assets) {
        if (asset.path.ends_with(".js")) script = asset.path;
        if (asset.path.ends_with(".css")) stylesheet = asset.path;
    }
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(stylesheet.empty());

    struct Case {
        std::string uri, path;
        int status;
        std::string content_type;
        bool policy;
    };
    const Case cases[] = {
        {"app://localhost/index.html", "/index.html", 200, "text/html", true},
        {"app://localhost/", "/", 200, "text/html", true},
        {"app://localhost" + script, script, 200, "text/javascript", false},
        {"app://localhost" + stylesheet, stylesheet, 200, "text/css", false},
        {"app://localhost/assets/other.js", "/assets/other.js", 404, "text/plain", false},
        {"app://localhost/index.htm", "/index.htm", 404, "text/plain", false},
        {"app://localhost/../index.html", "/../index.html", 404, "text/plain", false},
        {"app://localhost//index.html", "//index.html", 404, "text/plain", false},
        {"app://elsewhere/index.html", "/index.html", 404, "text/plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        PageResponse response = serve_page_request(context, c.uri, c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.content_type, c.content_type);
        EXPECT_EQ(header(response, "Content-Type"), c.content_type);
        EXPECT_EQ(header(response, "Content-Security-Policy"),
                  c.policy ? context.content_security_policy : "<absent>");
        if (c.status == 200) {
            EXPECT_EQ(response.body.size(),
                      find_asset(context, c.path == "/" ? "/index.html" : c.path)->size);
        }
    }
}

}  // namespace
}  // namespace kelvara::shell
