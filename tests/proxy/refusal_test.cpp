// What a caller without the token gets: its refusal at once, on its head,
// without a 100 Continue and without its body being read; and then the end
// of its connection, after a moment in which what it still sends is taken
// and dropped, so that it reads its answer rather than a reset.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until the gateway ends the connection or 10 s pass: what came, and
// how it ended (0 for an orderly end, else the errno; ETIMEDOUT for none).
std::pair<std::string, int> read_to_end(int fd) {
    std::string got;
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char block[16384];
        ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) {
            got.append(block, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return {got, 0};
        } else if (errno != EAGAIN && errno != EINTR) {
            return {got, errno};
        }
    }
    return {got, ETIMEDOUT};
}

class Refusal : public GatewayTest {
protected:
    std::string head(const std::string& fields) const {
        return "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
               fields + "\r\n";
    }
};

// A head the access check refuses is answered at once: no 100 Continue
// invites a body that would be refused, the answer comes with the body
// unsent, and it closes the connection.
TEST_F(Refusal, ARefusedHeadGetsItsAnswerWithoutAContinue) {
    struct Case {
        const char* what;
        std::string fields;
        const char* status_line;
    };
    const Case cases[] = {
        {"no token", "Content-Length: 100000\r\n", "HTTP/1.1 401"},
        {"wrong token", "Authorization: Bearer zvg_wrong\r\nContent-Length: 100000\r\n",
         "HTTP/1.1 401"},
        {"browser origin",
         "Origin: http://a\r\nAuthorization: Bearer " + token + "\r\nContent-Length: 100000\r\n",
         "HTTP/1.1 403"},
        {"chunked, no token", "Transfer-Encoding: chunked\r\n", "HTTP/1.1 401"},
    };
    for (const Case& c : cases) {
        RawCaller caller(port);
        ASSERT_TRUE(caller.connected());
        ASSERT_TRUE(caller.send(head(c.fields + "Expect: 100-continue\r\n")));
        auto [reply, end] = read_to_end(caller.fd());
        EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << c.what << ": " << reply.substr(0, 40);
        EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << c.what;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_EQ(end, 0) << c.what << ": " << std::strerror(end);
    }
    EXPECT_EQ(service.request_count(), 0u);
}

// A caller that sends its whole body before it reads, as most clients do,
// is refused on its head, while the body is still coming. Its sends all go
// through, and it then reads its answer and the connection's orderly end:
// the gateway took what still came and dropped it. Closing with those bytes
// unread would have reset the connection under the caller's sends.
TEST_F(Refusal, ARefusedCallerStillSendingReadsItsAnswerAndThenTheEnd) {
    // Far more than the socket buffers hold: the gateway must take most of
    // it for the sends to finish.
    constexpr std::size_t kBody = 4 << 20;
    RawCaller caller(port);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.send(head("Content-Length: " + std::to_string(kBody) + "\r\n")));
    std::string body(kBody, 'x');
    EXPECT_TRUE(caller.send(body)) << "a send failed: " << std::strerror(errno);
    auto [reply, end] = read_to_end(caller.fd());
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply.substr(0, 40);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_NE(reply.find(R"({"error":{"message":"invalid gateway token"}})"), std::string::npos);
    EXPECT_EQ(end, 0) << "the connection ended with " << std::strerror(end);
    EXPECT_EQ(service.request_count(), 0u);
}

// A connection without the token lives no longer than its one request:
// requests pipelined behind a refusal, even one with the token, get no
// answer, and the connection ends after the refusal.
TEST_F(Refusal, NothingIsServedAfterARefusalOnTheSameConnection) {
    std::string refused = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string with_token = http_request("POST", "/v1beta/models/m:countTokens", port,
                                          {{"Authorization", "Bearer " + token}}, "{}");
    RawCaller caller(port);
    ASSERT_TRUE(caller.connected());
    ASSERT_TRUE(caller.send(refused + refused + with_token));
    auto [reply, end] = read_to_end(caller.fd());
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply.substr(0, 40);
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "more than one answer: " << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_EQ(end, 0) << std::strerror(end);
}

}  // namespace
}  // namespace kelvara::test
