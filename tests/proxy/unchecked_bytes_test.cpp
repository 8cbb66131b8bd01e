// Bytes held for a caller not let in yet are bounded: a chunk-size line
// whose extensions never end and a trailer section that never ends are cut
// off at their limits with an answer, a large head is not kept past its
// refusal, and the process's memory stays flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "gateway_fixture.hpp"
#include "support/crowd.hpp"
#include "support/memory_growth.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

// What came of flooding one connection: the bytes the gateway took before
// it answered and closed, and its answer.
struct Flood {
    std::size_t sent = 0;
    std::string reply;
};

// Sends `opening`, then `unit` again and again until the gateway answers
// and closes the connection, or `most` bytes have gone out.
Flood flood(std::uint16_t port, const std::string& opening, const std::string& unit,
            std::size_t most) {
    RawCaller caller(port);
    Flood result;
    if (!caller.connected() || !caller.send(opening)) return result;
    std::string block;
    while (block.size() < (256u << 10)) block += unit;
    while (result.sent < most && !caller.closed_by_gateway()) {
        std::size_t n = caller.send_some(block);
        result.sent += n;
        if (n == 0) caller.read_until_closed(1ms);
    }
    result.reply = caller.read_until_closed(10s);
    return result;
}

TEST_F(GatewayTest, EndlessChunkFramingIsCutOffWithAnAnswer) {
    const std::string head_without_token =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string head_with_token =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        token + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string trailer_line = "X-Trailer: " + std::string(100, 't') + "\r\n";
    struct Case {
        const char* what;
        std::string opening;
        std::string unit;
        const char* status_line;
    };
    const Case cases[] = {
        {"chunk extension without the token", head_without_token + "1;", "a", "HTTP/1.1 401"},
        {"chunk extension with the token", head_with_token + "1;", "a", "HTTP/1.1 400"},
        {"trailers without the token", head_without_token + "2\r\n{}\r\n0\r\n", trailer_line,
         "HTTP/1.1 401"},
        {"trailers with the token", head_with_token + "2\r\n{}\r\n0\r\n", trailer_line,
         "HTTP/1.1 431"},
    };
    MemoryGrowth growth;
    bool measured = growth.start();
    for (const Case& c : cases) {
        // Far more than the limits and the socket buffers together; without
        // the limits the gateway keeps it all.
        constexpr std::size_t kMost = std::size_t{200} << 20;
        Flood result = flood(port, c.opening, c.unit, kMost);
        EXPECT_LT(result.sent, kMost) << c.what << ": never cut off";
        EXPECT_EQ(result.reply.rfind(c.status_line, 0), 0u)
            << c.what << ": " << result.reply.substr(0, 40);
        EXPECT_NE(result.reply.find("Connection: close"), std::string::npos) << c.what;
    }
    if (measured) {
        // The limits are kilobytes; the bound leaves room for the runtime.
        EXPECT_LT(growth.peak_kib(), 128u * 1024) << "peak rise " << growth.peak_kib() << " KiB";
    }
}

// Callers without the token, 500 at once, each sending a 61 KiB head in 900
// fields with a chunked body that keeps coming in one-byte chunks, and again
// as soon as they are answered: each is refused on its head, and nothing of
// it is held past the refusal. Holding the head several times over while
// the body was read (parsed fields, a copy for the trailers, the raw bytes, a
// read buffer that never shrank) took some 380 KiB a connection.
TEST_F(GatewayTest, ManyFieldHeadsWithTricklingBodiesAreNotHeld) {
    std::string head =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n";
    for (int i = 0; i < 900; ++i)
        head += "X-Field-" + std::to_string(1000 + i) + ": " + std::string(54, 'v') + "\r\n";
    head += "\r\n1\r\na\r\n";
    constexpr std::size_t kCallers = 500;
    MemoryGrowth growth;
    bool measured = growth.start();
    {
        Crowd crowd(port, kCallers, CrowdPlan{head, "1\r\na\r\n", head.size() + 6 * 1000});
        ASSERT_TRUE(crowd.wait_held(kCallers));
        std::this_thread::sleep_for(3s);
        std::printf("many-field heads: %s; peak rise %zu KiB\n", crowd.text().c_str(),
                    measured ? growth.peak_kib() : 0);
        EXPECT_GT(crowd.closed_by_server(), 0u);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers the allocator keeps freed memory aside, so
    // resident memory says nothing there.
    if (measured) {
        // 500 connections holding their heads several times over pass this
        // by far; the bound leaves room for heads in flight and the runtime.
        EXPECT_LT(growth.peak_kib(), 128u * 1024) << "peak rise " << growth.peak_kib() << " KiB";
    }
#endif
}

}  // namespace
}  // namespace kelvara::test
