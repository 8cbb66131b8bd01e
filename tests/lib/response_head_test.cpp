// The head record of an HTTP answer, fed line by line as libcurl does.
#include "lib/response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> lines;
    int status;
    bool has_location;
    bool complete;
};

TEST(ResponseHead, LinesGiveTheLastAnswersRecord) {
    const std::vector<Case> cases = {
        {"nothing yet", {}, 0, false, false},
        {"a whole head",
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"},
         200,
         false,
         true},
        {"bare newlines", {"HTTP/1.1 404 Not Found\n", "\n"}, 404, false, true},
        {"head not yet ended", {"HTTP/2 503\r\n", "Retry-After: 1\r\n"}, 503, false, false},
        {"no reason phrase", {"HTTP/2 204\r\n", "\r\n"}, 204, false, true},
        {"redirect with its location",
         {"HTTP/1.1 302 Found\r\n", "LOCATION: /next\r\n", "\r\n"},
         302,
         true,
         true},
        {"the next hop starts over",
         {"HTTP/1.1 301 Moved\r\n", "Location: https://x/\r\n", "\r\n", "HTTP/1.1 200 OK\r\n"},
         200,
         false,
         false},
        {"an interim answer, then the final one",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "\r\n"},
         201,
         false,
         true},
        {"a location header with no value is not one",
         {"HTTP/1.1 302 Found\r\n", "Location:"},
         302,
         false,
         false},
        {"a code that is not three digits", {"HTTP/1.1 2x0 Odd\r\n", "\r\n"}, 0, false, true},
        {"a status line cut short", {"HTTP/1.1 20"}, 0, false, false},
        {"no blank after the version", {"HTTP/1.1\r\n"}, 0, false, false},
        {"a status line that is not first", {"X-HTTP/1.1 200 OK\r\n"}, 0, false, false},
        {"a broken status line clears the previous answer",
         {"HTTP/1.1 302 Found\r\n", "Location: /a\r\n", "\r\n", "HTTP/1.1 abc\r\n"},
         0,
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResponseHead head;
        for (const std::string& line : c.lines) head.take_line(line);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.has_location, c.has_location);
        EXPECT_EQ(head.complete, c.complete);
    }
}

TEST(ResponseHead, CurlCallbackTakesTheLineAndAcceptsAllOfIt) {
    ResponseHead head;
    std::string line = "HTTP/1.1 418 I'm a teapot\r\n";
    EXPECT_EQ(ResponseHead::curl_header(line.data(), 1, line.size(), &head), line.size());
    EXPECT_EQ(head.status, 418);
    std::string blank = "\r\n";
    EXPECT_EQ(ResponseHead::curl_header(blank.data(), 1, blank.size(), &head), blank.size());
    EXPECT_TRUE(head.complete);
}

}  // namespace
}  // namespace kelvara
