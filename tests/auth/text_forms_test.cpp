// Status texts and path segments: the small text forms the service messages
// and addresses are made of.
#include <gtest/gtest.h>

#include "auth/http_status.hpp"
#include "auth/path_segment.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;

TEST(TextForms, StatusTextHasTheStandardReasonPhrase) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(502), "502 Bad Gateway");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(TextForms, PathSegmentKeepsEveryIdInsideItsSegment) {
    EXPECT_EQ(encode_path_segment("task-1_a.b~c"), "task-1_a.b~c");
    EXPECT_EQ(encode_path_segment("../admin?x=1#f"), "..%2Fadmin%3Fx%3D1%23f");
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(encode_path_segment("."), "%2E");
    EXPECT_EQ(encode_path_segment("a b%2F"), "a%20b%252F");
    EXPECT_EQ(encode_path_segment("é"), "%C3%A9");
    EXPECT_EQ(encode_path_segment(""), "");
}

}  // namespace
}  // namespace kelvara::test
