// A gateway on a free loopback port in front of an in-process fake service,
// under a temporary HOME with an API key and a gateway token stored, and a
// small blocking HTTP client that records when each piece of a body arrived.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/secrets.hpp"
#include "backup/fixture.hpp"
#include "proxy/gateway.hpp"
#include "support/fake_service.hpp"
#include "support/ports.hpp"

namespace kelvara::test {

struct BodyPiece {
    std::chrono::steady_clock::time_point at;
    std::string bytes;
};

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool complete = false;  // the whole message arrived (final chunk included)
    std::vector<BodyPiece> pieces;
    Json json() const { return Json::parse(body, nullptr, false); }
    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends raw bytes and reads one answer; `after_head` runs once the answer's
// head has arrived, before the body is read (a slow consumer).
HttpAnswer http_exchange(std::uint16_t port, const std::string& raw,
                         const std::function<void()>& after_head = {});

// An HTTP/1.1 request with Host "127.0.0.1:{port}" unless headers name one,
// and Content-Length for a POST.
std::string http_request(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = "");

// A plain socket to the gateway for callers that send their bytes in
// pieces, floods, or never read.
class RawCaller {
public:
    // Connected to 127.0.0.1:port; the receive buffer is made as small as
    // the system allows when `small_receive_buffer`.
    explicit RawCaller(std::uint16_t port, bool small_receive_buffer = false);
    ~RawCaller();
    RawCaller(const RawCaller&) = delete;
    RawCaller& operator=(const RawCaller&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends all of `bytes`; false when the connection failed.
    bool send(std::string_view bytes);
    // Sends what fits without waiting; the bytes sent.
    std::size_t send_some(std::string_view bytes);
    // Whatever has come back, waiting up to `limit` for the gateway to close.
    std::string read_until_closed(std::chrono::milliseconds limit);
    // True when the gateway has closed the connection.
    bool closed_by_gateway();

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string got_;
};

// Sends `bytes` in pieces cut at `cuts` (offsets, ascending), letting the
// gateway read each piece before the next goes out.
void send_in_pieces(RawCaller& caller, std::string_view bytes,
                    const std::vector<std::size_t>& cuts);

// A gateway of its own on a free port in front of `service_url`, under a
// temporary HOME with an API key and a gateway token stored; left running
// after the test, like the process's own gateway.
struct StandaloneGateway {
    explicit StandaloneGateway(const std::string& service_url);
    // A POST with the gateway token as a bearer token, as raw request text.
    std::string post(const std::string& target, const std::string& body = "{}") const;

    TempDir home;
    Environment env = home_env(home.path());
    std::string token;
    std::uint16_t port = 0;
};

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A request with the gateway token as a bearer token.
    HttpAnswer call(const std::string& method, const std::string& target,
                    const std::string& body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {});

    TempDir home;
    FakeService service;
    Environment env = home_env(home.path());
    // Left running after the test, like the process's own gateway.
    proxy::GatewayCell& cell = *new proxy::GatewayCell();
    std::string token;
    std::uint16_t port = 0;
};

}  // namespace kelvara::test
