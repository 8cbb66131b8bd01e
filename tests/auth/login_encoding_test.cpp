// The sign-in's encodings: the S256 challenge, the form serializer of the
// authorization URL and the form parser of the callback's query.
#include <gtest/gtest.h>

#include "auth/login_form.hpp"
#include "auth/pkce.hpp"
#include "lib/utf8.hpp"

namespace kelvara::login {
namespace {

TEST(LoginChallenge, MatchesTheRfc7636ExampleVector) {
    EXPECT_EQ(challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // SHA-256 of nothing, URL-safe and unpadded.
    EXPECT_EQ(challenge(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(LoginForm, EncodesLikeTheFormSerializer) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09*-._", "AZaz09*-._"},
        {"a b", "a+b"},
        {"http://127.0.0.1:5555/callback", "http%3A%2F%2F127.0.0.1%3A5555%2Fcallback"},
        {"~!'()+&=%", "%7E%21%27%28%29%2B%26%3D%25"},
        {"Zoë's Mac", "Zo%C3%AB%27s+Mac"},
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;

    EXPECT_EQ(form_serialize({{"a b", "c&d"}, {"e", ""}, {"", "f"}}), "a+b=c%26d&e=&=f");
}

TEST(LoginForm, ParsesPairsInOrder) {
    struct Case {
        std::string query;
        FormPairs pairs;
    };
    const Case cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"flag&x=", {{"flag", ""}, {"x", ""}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"code=a+b%2Bc%20d", {{"code", "a b+c d"}}},
        {"%63ode=%zz%4", {{"code", "%zz%4"}}},
        {"e=%C3%A9", {{"e", "\xC3\xA9"}}},
        {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(form_parse(c.query), c.pairs) << c.query;
}

TEST(LoginText, SplitsAtUnicodeSpace) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode("  GET\t/x \xC2\xA0HTTP/1.1 "), (V{"GET", "/x", "HTTP/1.1"}));
    EXPECT_EQ(split_unicode("\xE2\x80\x83"), V{});
}

}  // namespace
}  // namespace kelvara::login
