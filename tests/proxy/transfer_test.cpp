// Upstream transfers through the gateway: callers that hang up or read
// slowly, many slow answers at once, and a service that cannot be reached.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "backup/fixture.hpp"
#include "gateway_fixture.hpp"
#include "proxy/upstream_client.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool transfers_end_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (proxy::UpstreamClient::running_transfers() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A caller on a plain socket: sends the request and reads until `enough`
// bytes of the answer are in, then returns with the socket still open.
struct RawCaller {
    asio::io_context io;
    tcp::socket socket{io};
    std::string received;

    void send(std::uint16_t port, const std::string& raw, int receive_buffer = 0) {
        socket.open(tcp::v4());
        if (receive_buffer)
            socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket, asio::buffer(raw));
    }
    void read_until(std::string_view wanted) {
        char buffer[4096];
        while (received.find(wanted) == std::string::npos) {
            std::size_t n = socket.read_some(asio::buffer(buffer));
            received.append(buffer, n);
        }
    }
};

TEST_F(GatewayTest, CallerHangingUpMidStreamEndsTheUpstreamTransfer) {
    struct Case {
        const char* route;
        const char* upstream;
        const char* seen;  // in the answer once the first event passed
    };
    const Case cases[] = {
        {"/v1/messages", "/api/v1/messages", "\"content\":\"one\""},
        {"/v1beta/models/m:streamGenerateContent", "/api/v1/chat/completions", "\"text\":\"one\""},
    };
    for (const Case& c : cases) {
        auto feed = std::make_shared<StreamFeed>();
        service.on("POST", c.upstream, Reply::fed(feed));
        feed->push(R"(data: {"choices":[{"delta":{"content":"one"}}]})"
                   "\n\n");
        RawCaller caller;
        caller.send(port, http_request("POST", c.route, port,
                                       {{"Authorization", "Bearer " + token}}, "{}"));
        caller.read_until(c.seen);
        EXPECT_EQ(proxy::UpstreamClient::running_transfers(), 1u) << c.route;

        auto hung_up = std::chrono::steady_clock::now();
        caller.socket.close();
        EXPECT_TRUE(feed->wait_client_gone(10000ms))
            << c.route << ": the service's connection stayed open";
        EXPECT_LT(std::chrono::steady_clock::now() - hung_up, 10000ms) << c.route;
        EXPECT_TRUE(transfers_end_within(10000ms)) << c.route << ": a transfer was left behind";
    }
}

// 256 callers whose answers all take two seconds: every one is answered, by
// its own answer, and they wait together rather than in turn.
TEST_F(GatewayTest, ManySlowAnswersAtOnceStayApart) {
    service.on("POST", "/api/v1/messages", [](const Request& r) {
        return Reply::json(200, Json{{"echo", r.json()["id"]}}).after(2000ms);
    });
    constexpr int kCallers = 256;
    std::vector<HttpAnswer> answers(kCallers);
    std::vector<std::thread> callers;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            answers[i] = http_exchange(
                port, http_request("POST", "/v1/messages", port,
                                   {{"Authorization", "Bearer " + token}}, Json{{"id", i}}.dump()));
        });
    }
    for (auto& t : callers) t.join();
    auto took = std::chrono::steady_clock::now() - started;
    int right = 0;
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(answers[i].status, 200) << i << ": " << answers[i].body;
        if (answers[i].json() == Json{{"echo", i}}) ++right;
    }
    EXPECT_EQ(right, kCallers);
    EXPECT_LT(took, 15s) << "the answers waited for one another";
    EXPECT_TRUE(transfers_end_within(1000ms));
}

// A caller that reads 1 KiB a second from a 10 MB stream holds the reading
// from the service back: the gateway's heap stays small meanwhile, and the
// transfer ends as soon as the caller leaves. The service runs as its own
// process so that only the gateway's memory is measured.
TEST(GatewaySlowCaller, PassThroughMemoryStaysBounded) {
    TempDir dir;
    Json chunks = Json::array();
    const std::string event = "data: " + std::string(64 * 1024 - 8, 'x') + "\n\n";
    for (int i = 0; i < 160; ++i) chunks.push_back(event);  // about 10 MB
    Json script = {
        {"routes", {{{"method", "POST"}, {"path", "/api/v1/messages"}, {"chunks", chunks}}}}};
    write_file(dir / "script.json", script.dump());
    chunks = Json();
    script = Json();
    FakeServiceProcess upstream({"--no-defaults", "--script", (dir / "script.json").string()});
    StandaloneGateway gateway(upstream.base_url());

    std::size_t before = mallinfo2().uordblks;
    std::size_t peak = before;
    RawCaller caller;
    caller.send(gateway.port, gateway.post("/v1/messages"), 4096);
    char kib[1024];
    for (int second = 0; second < 4; ++second) {
        asio::read(caller.socket, asio::buffer(kib));
        for (int i = 0; i < 50; ++i) {
            peak = std::max(peak, mallinfo2().uordblks);
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(proxy::UpstreamClient::running_transfers(), 1u);
    caller.socket.close();
    std::size_t grown = peak > before ? peak - before : 0;
    EXPECT_LT(grown, std::size_t{4} << 20) << "grew by " << grown;
    EXPECT_TRUE(transfers_end_within(1000ms));
}

// Accepts one connection, answers one request with a small kept-alive
// answer, and closes the connection `hold` later without saying so first.
void answer_once_then_close(tcp::acceptor& acceptor, std::chrono::milliseconds hold) {
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos ||
           request.size() < request.find("\r\n\r\n") + 6) {
        request.append(buffer, socket.read_some(asio::buffer(buffer)));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        "2\r\n\r\n{}";
    asio::write(socket, asio::buffer(answer));
    std::this_thread::sleep_for(hold);
    socket.close();  // no "Connection: close" was said
}

// A service that closes a kept-alive connection right after answering,
// without saying so: the next request, sent on that connection before the
// close is noticed, is sent again on a new one.
TEST(GatewayKeptAlive, RequestOnAConnectionTheServiceClosedIsSentAgain) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::atomic<int> connections{0};
    std::thread service([&] {
        for (int i = 0; i < 2; ++i) try {
                answer_once_then_close(acceptor, 0ms);
                ++connections;
            } catch (const std::exception&) {
            }
    });
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{service};
    StandaloneGateway gateway("http://127.0.0.1:" +
                              std::to_string(acceptor.local_endpoint().port()));
    // One kept-alive caller connection, so both requests run on the same io
    // thread and meet the same pool.
    std::string kept = gateway.post("/v1/messages", "{}");
    kept.replace(kept.find("Connection: close"), 17, "Connection: keep-alive");
    RawCaller caller;
    caller.send(gateway.port, kept);
    caller.read_until("{}\r\n0\r\n\r\n");
    std::this_thread::sleep_for(50ms);  // the close reaches the gateway's side
    caller.received.clear();
    asio::write(caller.socket, asio::buffer(kept));
    caller.read_until("{}\r\n0\r\n\r\n");
    EXPECT_EQ(caller.received.rfind("HTTP/1.1 200", 0), 0u) << caller.received;
    service.join();
    (void)join;
    EXPECT_EQ(connections.load(), 2);
}

// Connections on this machine to `port` that the other side has closed and
// this side still holds open (CLOSE_WAIT).
int half_closed_connections_to(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    char remote_port[8];
    std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.ends_with(remote_port) && state == "08") ++count;
    }
    return count;
}

// A pooled connection that the service closes while it is idle is closed by
// the gateway too, without waiting for a next request to the service: a
// burst of requests leaves no connection behind.
TEST(GatewayKeptAlive, IdleConnectionTheServiceClosedIsLetGo) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t service_port = acceptor.local_endpoint().port();
    std::thread service([&] { answer_once_then_close(acceptor, 100ms); });
    StandaloneGateway gateway("http://127.0.0.1:" + std::to_string(service_port));
    auto answer = http_exchange(gateway.port, gateway.post("/v1/messages", "{}"));
    EXPECT_EQ(answer.status, 200) << answer.body;
    service.join();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (half_closed_connections_to(service_port) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(half_closed_connections_to(service_port), 0)
        << "the gateway still holds the connection the service closed";
}

// A service that refuses connections, or that does not speak TLS where the
// base URL says https, gives 502 "upstream request failed: ..." on both
// forwarding routes.
TEST(GatewayUnreachable, RefusedAndFailedHandshakesAnswer502) {
    FakeService plain;
    std::uint16_t closed = free_port();
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(closed),
        "https://" + plain.base_url().substr(std::string("http://").size()),
    };
    for (const std::string& url : urls) {
        StandaloneGateway gateway(url);
        for (const char* route : {"/v1/messages", "/v1beta/models/m:generateContent",
                                  "/v1beta/models/m:streamGenerateContent"}) {
            auto answer = http_exchange(gateway.port, gateway.post(route));
            EXPECT_EQ(answer.status, 502) << url << route;
            std::string message = answer.json()["error"]["message"].get<std::string>();
            EXPECT_EQ(message.rfind("upstream request failed: ", 0), 0u) << message;
        }
        EXPECT_TRUE(transfers_end_within(1000ms)) << url;
    }
}

}  // namespace
}  // namespace kelvara::test
