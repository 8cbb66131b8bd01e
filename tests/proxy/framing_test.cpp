// The gateway's framing on both sides: what it takes for a request's body
// and credentials, how it answers statuses that carry no body, and that a
// request reaches the service at most once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One kept-alive connection to the gateway, answers read one at a time
// with a time limit on every read.
class KeptAlive {
public:
    explicit KeptAlive(std::uint16_t port) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{5, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void send(const std::string& raw) { asio::write(socket_, asio::buffer(raw)); }
    // The next answer whole, or none when it did not come whole in time.
    // `to_head`: the answer to a HEAD request, whose body is never sent.
    std::optional<http::response<http::string_body>> answer(bool to_head = false) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.skip(to_head);
        boost::system::error_code ec;
        http::read(socket_, buffer_, parser, ec);
        if (ec) return std::nullopt;
        return parser.release();
    }
    // True when the gateway closed the connection (nothing more arrives).
    bool closed() {
        char byte;
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
        return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
    }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
    boost::beast::flat_buffer buffer_;
};

std::string count_tokens_head(std::uint16_t port, const std::string& extra) {
    return "POST /v1beta/models/m:countTokens HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\n" + extra;
}

// A Transfer-Encoding other than exactly one chunked coding is one this
// server does not implement: the answer is 501 and the connection closes, so
// the body's bytes are never read as a request of their own. Several
// Transfer-Encoding fields are judged as their list joined.
TEST_F(GatewayTest, UnknownTransferCodingsAreRefusedAndClosed) {
    // The values of the Transfer-Encoding fields, one field each.
    const std::vector<std::vector<std::string>> codings = {
        {"xchunked"},           {"chunked, gzip"}, {"gzip"},
        {"identity"},           {"chunked", "x"},  {"chunked", "chunked"},
        {"gzip", "chunked, x"}, {"gzip, chunked"}, {"gzip", "chunked"},
    };
    for (const auto& fields : codings) {
        std::string coding, lines;
        for (const std::string& value : fields) {
            coding += (coding.empty() ? "" : " / ") + value;
            lines += "\r\nTransfer-Encoding: " + value;
        }
        std::string smuggled = http_request("POST", "/v1beta/models/m:countTokens", port,
                                            {{"Authorization", "Bearer " + token}}, "{}");
        std::string raw =
            count_tokens_head(port, "Authorization: Bearer " + token + lines + "\r\n\r\n") +
            smuggled;
        KeptAlive caller(port);
        caller.send(raw);
        auto first = caller.answer();
        ASSERT_TRUE(first) << coding;
        EXPECT_EQ(first->result_int(), 501u) << coding;
        EXPECT_EQ(Json::parse(first->body())["error"]["message"], "unsupported transfer coding");
        EXPECT_FALSE(first->keep_alive()) << coding;
        EXPECT_TRUE(caller.closed()) << coding << ": the body was read as a second request";
    }
    // Chunked alone is read as before.
    KeptAlive caller(port);
    caller.send(count_tokens_head(port, "Authorization: Bearer " + token +
                                            "\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "2\r\n{}\r\n0\r\n\r\n"));
    auto answer = caller.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body(), R"({"totalTokens":1})");
}

// Framing the server does not read is answered in the gateway's error shape
// and the connection closes; nothing goes on to the service. The head shows
// it, so the answer comes before the access check; a chunk-size line that
// is not one is met only in the body, which is read for a caller let in
// alone: one without the token is refused on its head.
TEST_F(GatewayTest, MalformedFramingIsAnsweredAndNothingIsRelayed) {
    struct Case {
        const char* what;
        std::string fields;  // framing fields, each ending in CRLF
        std::string body;
        bool with_token;
        unsigned status;
        const char* message;
    };
    // A gzip member's first ten bytes, as one chunk.
    const std::string gzip_body =
        "a\r\n" + std::string("\x1f\x8b\x08", 3) + std::string(7, '\0') + "\r\n0\r\n\r\n";
    const char* coding = "unsupported transfer coding";
    const char* token_refused = "invalid gateway token";
    const Case cases[] = {
        {"gzip, chunked in one field", "Transfer-Encoding: gzip, chunked\r\n", gzip_body, true, 501,
         coding},
        {"gzip, chunked in one field, no token", "Transfer-Encoding: gzip, chunked\r\n", gzip_body,
         false, 501, coding},
        {"gzip and chunked in two fields",
         "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", gzip_body, true, 501, coding},
        {"gzip and chunked in two fields, no token",
         "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", gzip_body, false, 501,
         coding},
        {"chunked in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         "2\r\n{}\r\n0\r\n\r\n", true, 501, coding},
        {"Content-Length +5", "Content-Length: +5\r\n", "{}   ", true, 400,
         "invalid content length"},
        {"Content-Length +5, no token", "Content-Length: +5\r\n", "{}   ", false, 400,
         "invalid content length"},
        {"two different Content-Lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", "{}    ",
         true, 400, "conflicting content lengths"},
        {"two different Content-Lengths, no token", "Content-Length: 5\r\nContent-Length: 6\r\n",
         "{}    ", false, 400, "conflicting content lengths"},
        {"a length, then chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
         "2\r\n{}\r\n0\r\n\r\n", true, 400, coding},
        {"chunked, then a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
         "2\r\n{}\r\n0\r\n\r\n", true, 400, coding},
        {"a chunk-size line that is not one", "Transfer-Encoding: chunked\r\n",
         "zz\r\n{}\r\n0\r\n\r\n", true, 400, "malformed chunk header"},
        {"a chunk-size line that is not one, no token", "Transfer-Encoding: chunked\r\n",
         "zz\r\n{}\r\n0\r\n\r\n", false, 401, token_refused},
    };
    for (const Case& c : cases) {
        std::string credentials = c.with_token ? "Authorization: Bearer " + token + "\r\n" : "";
        KeptAlive caller(port);
        caller.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\n" + credentials + c.fields + "\r\n" + c.body);
        auto answer = caller.answer();
        ASSERT_TRUE(answer) << c.what << ": no answer";
        EXPECT_EQ(answer->result_int(), c.status) << c.what;
        EXPECT_EQ((*answer)[http::field::content_type], "application/json") << c.what;
        Json shape = {{"error", {{"message", c.message}}}};
        EXPECT_EQ(answer->body(), shape.dump()) << c.what;
        EXPECT_FALSE(answer->keep_alive()) << c.what;
        EXPECT_TRUE(caller.closed()) << c.what << ": the connection stayed open";
    }
    EXPECT_EQ(service.request_count(), 0u) << "a request went on to the service";
}

// An answer to HEAD is a head alone, and the connection serves its next
// request.
TEST_F(GatewayTest, AnswersToHeadCarryNoBody) {
    for (const char* target : {"/v1/models", "/v1beta/models/m:countTokens", "/nowhere"}) {
        KeptAlive caller(port);
        caller.send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        auto head = caller.answer(true);
        ASSERT_TRUE(head) << target;
        EXPECT_EQ(head->result_int(), std::string(target) == "/nowhere" ? 404u : 405u) << target;
        EXPECT_TRUE(head->keep_alive()) << target;

        caller.send(http_request("POST", "/v1beta/models/m:countTokens", port,
                                 {{"Authorization", "Bearer " + token}}, "{}"));
        auto next = caller.answer();
        ASSERT_TRUE(next) << target << ": the next request got no answer";
        EXPECT_EQ(next->result_int(), 200u) << target;
        EXPECT_EQ(next->body(), R"({"totalTokens":1})") << target;
    }
}

// Credentials count only in the request's head, exactly as sent.
TEST_F(GatewayTest, CredentialsCountOnlyInTheHeadAndExactlyAsSent) {
    struct Case {
        const char* what;
        std::string head_fields;  // after Host, each ending in CRLF
        std::string trailer;      // fields after the last chunk
        unsigned status;
    };
    const Case cases[] = {
        {"token in an Authorization trailer", "", "Authorization: Bearer " + token + "\r\n", 401},
        {"token in an x-goog-api-key trailer", "", "x-goog-api-key: " + token + "\r\n", 401},
        {"Origin in a trailer", "Authorization: Bearer " + token + "\r\n", "Origin: http://a\r\n",
         200},
        {"bearer with a blank after the token", "Authorization: Bearer " + token + " \r\n", "",
         401},
        {"bearer with a tab after the token", "Authorization: Bearer " + token + "\t\r\n", "", 401},
        {"key with a blank after the token", "x-goog-api-key: " + token + " \r\n", "", 401},
        {"padded bearer, exact key",
         "Authorization: Bearer " + token + " \r\nx-goog-api-key: " + token + "\r\n", "", 200},
        {"exact bearer, blank before the value", "Authorization:   Bearer " + token + "\r\n", "",
         200},
    };
    for (const Case& c : cases) {
        std::string raw = count_tokens_head(port, c.head_fields +
                                                      "Transfer-Encoding: chunked\r\n\r\n"
                                                      "2\r\n{}\r\n0\r\n" +
                                                      c.trailer + "\r\n");
        KeptAlive caller(port);
        caller.send(raw);
        auto answer = caller.answer();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->result_int(), c.status) << c.what << ": " << answer->body();
    }
}

// Statuses that carry no body are passed on without one and without chunked
// framing, and the caller's connection serves its next request.
TEST_F(GatewayTest, BodilessStatusesKeepTheConnectionUsable) {
    for (int status : {204, 205, 304}) {
        service.on("POST", "/api/v1/messages", Reply::empty(status));
        KeptAlive caller(port);
        std::string first = http_request("POST", "/v1/messages", port,
                                         {{"Authorization", "Bearer " + token}}, "{}");
        first.replace(first.find("Connection: close\r\n"), 19, "");
        caller.send(first);
        auto answer = caller.answer();
        ASSERT_TRUE(answer) << status << ": no whole answer";
        EXPECT_EQ(answer->result_int(), static_cast<unsigned>(status));
        EXPECT_EQ(answer->body(), "") << status;
        EXPECT_EQ(answer->count(http::field::transfer_encoding), 0u) << status;
        if (status == 205) {
            EXPECT_EQ((*answer)[http::field::content_length], "0");
        }

        caller.send(http_request("POST", "/v1beta/models/m:countTokens", port,
                                 {{"Authorization", "Bearer " + token}}, "{}"));
        auto next = caller.answer();
        ASSERT_TRUE(next) << status << ": the next request got no answer";
        EXPECT_EQ(next->body(), R"({"totalTokens":1})") << status;
    }
}

// A 101 from the service is no answer for the caller: 502.
TEST_F(GatewayTest, SwitchingProtocolsFromTheServiceIsABadGateway) {
    service.on("POST", "/api/v1/messages", Reply::empty(101));
    service.on("POST", "/api/v1/chat/completions", Reply::empty(101));
    for (const char* route : {"/v1/messages", "/v1beta/models/m:generateContent",
                              "/v1beta/models/m:streamGenerateContent"}) {
        HttpAnswer answer = call("POST", route, "{}");
        EXPECT_EQ(answer.status, 502) << route;
        EXPECT_EQ(answer.json()["error"]["message"], "upstream returned HTTP 101") << route;
    }
}

// The service reads a request on a kept-alive connection and then drops the
// connection without answering: the caller gets 502, and the service has
// seen the request once, not again on a new connection.
TEST_F(GatewayTest, ARequestReachesTheServiceAtMostOnce) {
    struct Case {
        const char* route;
        const char* upstream;
    };
    const Case cases[] = {
        {"/v1/messages", "/api/v1/messages"},
        {"/v1beta/models/m:generateContent", "/api/v1/chat/completions"},
        {"/v1beta/models/m:streamGenerateContent", "/api/v1/chat/completions"},
    };
    for (const Case& c : cases) {
        service.clear_requests();
        service.on_sequence("POST", c.upstream,
                            {Reply::json(200, Json{{"choices", Json::array()}}), Reply::reset()});
        EXPECT_EQ(call("POST", c.route, "{}").status, 200) << c.route;
        HttpAnswer dropped = call("POST", c.route, "{}");
        EXPECT_EQ(dropped.status, 502) << c.route;
        std::vector<Request> seen = service.requests_to("POST", c.upstream);
        ASSERT_EQ(seen.size(), 2u) << c.route << ": the dropped request was sent again";
        EXPECT_EQ(seen[0].connection, seen[1].connection)
            << c.route << ": the second request did not go on the kept-alive connection";
    }
}

}  // namespace
}  // namespace kelvara::test
