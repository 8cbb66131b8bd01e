// The gateway server on a real listener: routes, defaults, limits, the
// access check in front of the handlers, and only HTTP/1.1.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST_F(GatewayTest, DefaultsAnswerWithoutTheAccessCheck) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    const Case cases[] = {
        {"GET", "/v1/messages", 405},       {"POST", "/v1/models", 405},
        {"POST", "/v1/messages/", 404},     {"GET", "/v1/models/", 404},
        {"GET", "/nothing", 404},           {"DELETE", "/v1beta/models/x", 405},
        {"GET", "/v1beta/models/%ZZ", 400},
    };
    for (const Case& c : cases) {
        // No token, and a host the access check would refuse.
        HttpAnswer answer =
            http_exchange(port, http_request(c.method, c.target, port, {{"Host", "evil.test"}}));
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_TRUE(answer.json()["error"]["message"].is_string()) << answer.body;
    }
}

TEST_F(GatewayTest, OversizedBodyIsRefusedBeforeTheAccessCheck) {
    // The head alone announces 40 MiB: the answer comes without the body being sent.
    std::string head = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(40u << 20) + "\r\n\r\n";
    EXPECT_EQ(http_exchange(port, head).status, 413);

    // A chunked body that grows past the limit is refused too. Its size is
    // not in the head: a caller without the token is refused on its head
    // first, and never has its body read.
    std::string chunk(1 << 20, 'x');
    std::string chunked =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 33; ++i) chunked += "100000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(http_exchange(port, chunked).status, 413);
    chunked.replace(chunked.find("Authorization"), 0, "X-");
    EXPECT_EQ(http_exchange(port, chunked).status, 401);
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GatewayTest, AccessRefusalsThroughTheServer) {
    auto refused = http_exchange(port, http_request("POST", "/v1/messages", port,
                                                    {{"Authorization", "Bearer wrong"}}, "{}"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"error":{"message":"invalid gateway token"}})");
    EXPECT_EQ(refused.header("content-type"), "application/json");

    auto origin =
        call("POST", "/v1beta/models/m:countTokens", "{}", {{"Origin", "http://localhost"}});
    EXPECT_EQ(origin.status, 403);
    EXPECT_EQ(origin.json()["error"]["message"], "browser origins are not allowed");

    auto wrong_port = call("POST", "/v1beta/models/m:countTokens", "{}", {{"Host", "localhost:1"}});
    EXPECT_EQ(wrong_port.status, 401);

    // After sign-out the previously valid token is refused.
    secrets::clear_all(env);
    EXPECT_EQ(call("POST", "/v1beta/models/m:countTokens", "{}").status, 401);
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(GatewayTest, ExpectContinueAndKeepAlive) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    std::string body = "{}";
    std::string head =
        "POST /v1beta/models/m:countTokens HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
        token + "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    std::string got(25, '\0');
    asio::read(socket, asio::buffer(got));
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(body));
    // The same connection serves a second request.
    asio::write(socket,
                asio::buffer(head.replace(head.find("Expect: 100-continue\r\n"), 22, "") + body));
    std::string replies;
    char data[4096];
    boost::system::error_code ec;
    while (replies.find("{\"totalTokens\":1}", replies.find("{\"totalTokens\":1}") + 1) ==
           std::string::npos) {
        std::size_t n = socket.read_some(asio::buffer(data), ec);
        if (ec) break;
        replies.append(data, n);
    }
    EXPECT_EQ(std::count(replies.begin(), replies.end(), '{'), 2) << replies;
}

TEST_F(GatewayTest, OnlyHttp11IsServed) {
    std::string raw =
        "GET /v1/models HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    EXPECT_EQ(http_exchange(port, raw).status, 505);
}

TEST_F(GatewayTest, SlowRequestHeadsAreCutOff) {
    // Covered by a time-out of its own; here: an idle connection does not
    // stop the gateway from answering others.
    namespace asio = boost::asio;
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 50; ++i) {
        idle.emplace_back(io);
        idle.back().connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(idle.back(), asio::buffer(std::string("POST /v1/messages HTTP/1.1\r\nHo")));
    }
    EXPECT_EQ(call("POST", "/v1beta/models/m:countTokens", "{}").status, 200);
}

}  // namespace
}  // namespace kelvara::test
