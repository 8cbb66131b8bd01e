// Starting the gateway: once per process, a taken port, the start-up task
// and proxy_status through the headless harness.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "gateway_fixture.hpp"
#include "support/harness.hpp"

namespace kelvara::test {
namespace {

namespace asio = boost::asio;

// Holds a port on 127.0.0.1 the way another program would.
struct PortBlocker {
    explicit PortBlocker(std::uint16_t port)
        : acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
};

TEST(GatewayStart, TakenPortFailsWithTheSystemTextThenRetries) {
    TempDir home;
    Environment env = home_env(home.path());
    env.gateway_port = free_port();
    auto& cell = *new proxy::GatewayCell();
    {
        PortBlocker blocker(env.gateway_port);
        auto failed = cell.start(env);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "proxy port " + std::to_string(env.gateway_port) +
                                      " is unavailable: Address already in use (os error 98)");
        EXPECT_FALSE(cell.port());
        // The token made by the failed start stays stored.
        EXPECT_TRUE(secrets::get_secret(env, secrets::kGatewayToken));
    }
    auto started = cell.start(env);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, env.gateway_port);
    // Later calls return the port without binding again.
    EXPECT_EQ(*cell.start(env), env.gateway_port);
}

TEST(GatewayStart, ConcurrentFirstCallsBindOnce) {
    TempDir home;
    Environment env = home_env(home.path());
    env.gateway_port = free_port();
    auto& cell = *new proxy::GatewayCell();
    std::vector<std::thread> callers;
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        callers.emplace_back([&, i] {
            auto r = cell.start(env);
            results[i] = r ? std::to_string(*r) : r.error();
        });
    }
    for (auto& t : callers) t.join();
    for (const auto& r : results) EXPECT_EQ(r, std::to_string(env.gateway_port));
}

class HarnessGateway : public ::testing::Test {
protected:
    HarnessOptions options(std::uint16_t port) {
        HarnessOptions o;
        o.args = {"--gateway-port", std::to_string(port), "--service-url", service.base_url()};
        o.env = {{"HOME", home.path().string()}};
        return o;
    }
    TempDir home;
    FakeService service;
    Environment env = home_env(home.path());
};

TEST_F(HarnessGateway, NotConfiguredWithoutAnApiKey) {
    std::uint16_t port = free_port();
    auto run = run_harness({request(1, "proxy_status")}, options(port));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_text,
              "{\"id\":1,\"ok\":{\"configured\":false,\"running\":false,\"error\":null}}\n");
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_FALSE(secrets::get_secret(env, secrets::kGatewayToken)) << "the gateway was started";
}

TEST_F(HarnessGateway, StartUpTaskAndStatusCallsStartOnce) {
    ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk-1"));
    std::uint16_t port = free_port();
    auto run = run_harness(
        {request(1, "proxy_status"), request(2, "proxy_status"), request(3, "proxy_status")},
        options(port));
    EXPECT_EQ(run.exit_status, 0);
    for (int id = 1; id <= 3; ++id) {
        EXPECT_EQ(run.answer(id)["ok"],
                  Json::parse(R"({"configured":true,"running":true,"error":null})"))
            << id;
    }
    EXPECT_EQ(run.stderr_text, "") << "a second bind would have failed";
    auto token = secrets::get_secret(env, secrets::kGatewayToken);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 47u);
    EXPECT_EQ(token->rfind("zvg_", 0), 0u);
}

TEST_F(HarnessGateway, TakenPortAtLaunchIsReportedAndTheAppKeepsRunning) {
    ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk-1"));
    std::uint16_t port = free_port();
    PortBlocker blocker(port);
    auto run = run_harness({request(1, "proxy_status"), request(2, "app_version")}, options(port));
    EXPECT_EQ(run.exit_status, 0);
    const std::string text = "proxy port " + std::to_string(port) +
                             " is unavailable: Address already in use (os error 98)";
    EXPECT_EQ(run.answer(1)["ok"],
              Json({{"configured", true}, {"error", text}, {"running", false}}));
    EXPECT_EQ(run.answer(2)["ok"], "0.2.6");
    // The start-up task usually reports first; the status call may have won.
    if (!run.stderr_text.empty()) {
        EXPECT_EQ(run.stderr_text, "[proxy] startup failed: " + text + "\n");
    }
}

}  // namespace
}  // namespace kelvara::test
