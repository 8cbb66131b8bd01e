// Random tokens and their URL-safe base64 form.
#include "auth/random.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kelvara::secrets {
namespace {

TEST(Base64Url, Rfc4648VectorsWithUrlAlphabetAndNoPadding) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "-_8"},  // "+/8=" in the standard alphabet
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64url_encode(c.bytes), c.text) << c.text;
}

TEST(RandomB64, LengthsAlphabetAndFreshness) {
    for (auto [bytes, chars] : {std::pair{0u, 0u}, {24u, 32u}, {32u, 43u}}) {
        auto text = random_b64(bytes);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(text->size(), chars);
        EXPECT_EQ(text->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(*random_b64(32));
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace kelvara::secrets
