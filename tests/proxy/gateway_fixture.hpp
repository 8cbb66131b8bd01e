// A gateway on a free loopback port in front of an in-process fake service,
// under a temporary HOME with an API key and a gateway token stored, and a
// small blocking HTTP client that records when each piece of a body arrived.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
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
