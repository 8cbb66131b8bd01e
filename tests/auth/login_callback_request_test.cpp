// What the sign-in callback makes of a request head: stray requests, the
// callback's path as the URL standard reads it, and its query.
#include <gtest/gtest.h>

#include "auth/callback_page.hpp"
#include "auth/callback_request.hpp"
#include "auth/login_device_name.hpp"

namespace kelvara::login {
namespace {

constexpr std::string_view kState = "expected-state_0123456789abcdefg";

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A compact view of read_callback: "stray", "code:..." or "error:...".
std::string outcome(std::string_view head) {
    auto result = read_callback(head, kState);
    if (!result) return "stray";
    return result->ok() ? "code:" + result->value() : "error:" + result->error();
}

TEST(LoginCallbackRequest, HeadsToResults) {
    const std::string good = "state=" + std::string(kState);
    struct Case {
        std::string head, expected;
    };
    const Case cases[] = {
        {get("/callback?code=abc&" + good), "code:abc"},
        {get("/callback?" + good + "&code=a%2Fb+c"), "code:a/b c"},
        {get("/callback?code=first&code=second&" + good), "code:first"},
        // Only the first state counts.
        {get("/callback?" + good + "&state=other&code=c"), "code:c"},
        {get("/callback?state=other&" + good + "&code=c"), "error:callback state mismatch"},
        {get("/callback?" + good + "x&code=c"), "error:callback state mismatch"},
        {get("/callback?state=&code=c"), "error:callback state mismatch"},
        {get("/callback?code=c"), "error:callback is missing state"},
        {get("/callback?" + good), "error:callback is missing code"},
        {get("/callback"), "error:callback is missing state"},
        // An error pair wins even over a right state and code, and is decoded.
        {get("/callback?" + good + "&code=c&error=access_denied"),
         "error:authorization was not completed: access_denied"},
        {get("/callback?error=user+said%20no&error=second"),
         "error:authorization was not completed: user said no"},
        // The path must be exactly /callback once the URL is parsed.
        {get("/callback/?code=c&" + good), "stray"},
        {get("/%63allback?code=c&" + good), "stray"},
        {get("/Callback?code=c&" + good), "stray"},
        {get("/favicon.ico"), "stray"},
        {get("/"), "stray"},
        {get("/x/../callback?code=c&" + good), "code:c"},
        {get("/%2e/callback?code=c&" + good), "code:c"},
        {get("\\callback?code=c&" + good), "code:c"},
        {get("/callback#frag?code=c"), "error:callback is missing state"},
        // Method and version are not looked at; the target is the second piece.
        {"POST   /callback?code=c&" + good + "\r\n\r\n", "code:c"},
        {"X /callback?code=c&" + good + "\n", "code:c"},
        // No target, or a target that makes no valid URL.
        {"GET\r\n\r\n", "stray"},
        {"\r\nGET /callback?code=c HTTP/1.1\r\n\r\n", "stray"},
        {get(":99999/callback?code=c&" + good), "stray"},
        {get("@/callback?code=c&" + good), "stray"},
        {get(".256/callback?code=c&" + good), "stray"},
        {get(":8080/callback?code=c&" + good), "code:c"},
        // The target continues the host: it must still be a valid host.
        {get("x/callback?code=c&" + good), "code:c"},
        {get("0/callback?code=c&" + good), "code:c"},
        {get("00000/callback?code=c&" + good), "stray"},
        {get("%2e1/callback?code=c&" + good), "stray"},
        // Malformed bytes are replaced, not fatal.
        {get("/callback?code=\xFF&" + good), "code:\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.head), c.expected) << c.head;
}

TEST(LoginCallbackRequest, HeadCompleteAtBlankLineOrPastTheLimit) {
    EXPECT_FALSE(head_complete(""));
    EXPECT_FALSE(head_complete("GET /callback HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(head_complete("GET /callback HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A head split across reads is complete once the pieces meet.
    std::string head = "GET /callback?code=c HTTP/1.1\r\n\r";
    EXPECT_FALSE(head_complete(head));
    head += "\n";
    EXPECT_TRUE(head_complete(head));

    std::string big(kHeadLimit, 'a');
    EXPECT_FALSE(head_complete(big));
    big += 'a';
    EXPECT_TRUE(head_complete(big));
}

TEST(LoginCallbackRequest, OversizedHeadIsParsedFromWhatWasRead) {
    std::string head = "GET /callback?code=c&state=" + std::string(kState) + " HTTP/1.1\r\n" +
                       "X-Long: " + std::string(kHeadLimit, 'x');
    ASSERT_TRUE(head_complete(head));
    EXPECT_EQ(outcome(head), "code:c");
}

TEST(LoginCallbackPage, ExactBytes) {
    const std::string ok_page =
        "<!doctype html><meta charset=\"utf-8\"><title>ZAVO Desktop</title>"
        "<body style=\"font-family:system-ui;padding:40px;background:#0b0d12;color:#e8eaf0\">"
        "<h2>Authorization complete</h2><p>You can return to ZAVO Desktop.</p></body>";
    EXPECT_EQ(callback_page(true),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(ok_page.size()) + "\r\nConnection: close\r\n\r\n" + ok_page);

    const std::string failed_page =
        "<!doctype html><meta charset=\"utf-8\"><title>ZAVO Desktop</title>"
        "<body style=\"font-family:system-ui;padding:40px;background:#0b0d12;color:#e8eaf0\">"
        "<h2>Authorization failed</h2><p>Return to ZAVO Desktop and try again.</p></body>";
    EXPECT_EQ(callback_page(false),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(failed_page.size()) + "\r\nConnection: close\r\n\r\n" +
                  failed_page);
}

TEST(LoginDeviceName, HostNameOrDesktop) {
    EXPECT_EQ(device_name_from("studio-mac"), "studio-mac");
    EXPECT_EQ(device_name_from("Zoë's Mac "), "Zoë's Mac ");  // sent untrimmed
    EXPECT_EQ(device_name_from(std::nullopt), "Desktop");
    EXPECT_EQ(device_name_from(""), "Desktop");
    EXPECT_EQ(device_name_from(" \t "), "Desktop");
    EXPECT_EQ(device_name_from("bad\xFFname"), "Desktop");
    EXPECT_FALSE(device_name().empty());
}

}  // namespace
}  // namespace kelvara::login
