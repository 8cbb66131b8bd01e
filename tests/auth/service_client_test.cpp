// The service client against the fake service: what it sends, time-outs,
// failures after the head, redirects and connection reuse.
#include "auth/service_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_service.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;
using namespace std::chrono_literals;

ServiceResponse send_ok(const ServiceRequest& request, ClientOptions options = {}) {
    auto client = ServiceClient::create(options);
    EXPECT_TRUE(client);
    auto response = client->send(request);
    EXPECT_TRUE(response) << response.error();
    return response ? *response : ServiceResponse{};
}

TEST(ServiceClient, SendsUserAgentBearerAndJsonBodies) {
    FakeService service;
    send_ok({"POST", service.base_url() + "/api/desktop/keys/ensure", "dt-1", "{}"});
    send_ok({"GET", service.base_url() + "/api/desktop/catalog", std::nullopt, std::nullopt});
    send_ok(
        {"POST", service.base_url() + "/api/desktop/change-password", std::nullopt, std::nullopt});

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("User-Agent"), "ZAVO-Desktop/0.2.6");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer dt-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_FALSE(requests[0].header("Expect"));

    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_FALSE(requests[1].header("Authorization"));
    EXPECT_FALSE(requests[1].header("Content-Type"));
    EXPECT_EQ(requests[1].body, "");

    EXPECT_EQ(requests[2].method, "POST");  // no body: no content type either
    EXPECT_FALSE(requests[2].header("Content-Type"));
    EXPECT_EQ(requests[2].body, "");
}

TEST(ServiceClient, FailuresBeforeTheHeadAreSendFailuresAfterItAnEmptyBody) {
    FakeService service(false);
    auto gate = std::make_shared<Gate>();
    service.on("GET", "/held", Reply::text(200, "late").held(gate));
    service.on("GET", "/reset", Reply::reset());
    service.on("GET", "/midway", Reply::json(500, Json{{"error", "boom"}}).reset_after(3));
    service.on("GET", "/slow-body", Reply::stream({"{", "}"}, 2000ms, "application/json"));
    service.on("GET", "/bad-utf8", Reply::text(503, "a\xFF"));
    ClientOptions quick;
    quick.total_timeout = 400ms;
    auto client = ServiceClient::create(quick);
    ASSERT_TRUE(client);

    auto start = std::chrono::steady_clock::now();
    auto held = client->send({"GET", service.base_url() + "/held", std::nullopt, std::nullopt});
    EXPECT_FALSE(held);
    // The held answer never comes before the gate opens: only the total
    // time-out ends the call, far sooner than this however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    gate->open();

    EXPECT_FALSE(client->send({"GET", service.base_url() + "/reset", std::nullopt, std::nullopt}));

    auto midway = client->send({"GET", service.base_url() + "/midway", std::nullopt, std::nullopt});
    ASSERT_TRUE(midway) << midway.error();
    EXPECT_EQ(midway->status, 500);
    EXPECT_EQ(midway->body, "");

    auto slow =
        client->send({"GET", service.base_url() + "/slow-body", std::nullopt, std::nullopt});
    ASSERT_TRUE(slow) << slow.error();  // the time-out struck while reading the body
    EXPECT_EQ(slow->status, 200);
    EXPECT_EQ(slow->body, "");

    auto lossy =
        client->send({"GET", service.base_url() + "/bad-utf8", std::nullopt, std::nullopt});
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->body, "a\xEF\xBF\xBD");

    auto refused = client->send({"GET", "http://127.0.0.1:1/x", std::nullopt, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_FALSE(client->send({"GET", "not a url", std::nullopt, std::nullopt}));
}

TEST(ServiceClient, RedirectsAreFollowedOnlyOverHttpsByDefault) {
    FakeService service;
    service.on("GET", "/moved", Reply::redirect(302, "/api/desktop/catalog"));
    auto client = ServiceClient::create();
    auto refused = client->send({"GET", service.base_url() + "/moved", "dt-1", std::nullopt});
    EXPECT_FALSE(refused);
    EXPECT_EQ(service.requests_to("GET", "/api/desktop/catalog").size(), 0u);
}

TEST(ServiceClient, TheBearerTokenStaysWithItsHost) {
    FakeService service;
    FakeService elsewhere;
    service.on("GET", "/same", Reply::redirect(302, "/api/desktop/catalog"));
    service.on("GET", "/away", Reply::redirect(302, elsewhere.base_url() + "/api/desktop/catalog"));
    service.on("POST", "/keep", Reply::redirect(307, "/api/desktop/keys/ensure"));
    service.on("GET", "/loop", Reply::redirect(302, "/loop"));
    ClientOptions http_redirects;  // the fake service speaks http
    http_redirects.redirect_protocols = "http,https";

    auto same =
        send_ok({"GET", service.base_url() + "/same", "dt-1", std::nullopt}, http_redirects);
    EXPECT_EQ(same.status, 200);
    auto followed = service.requests_to("GET", "/api/desktop/catalog");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].header("Authorization"), "Bearer dt-1");

    auto away =
        send_ok({"GET", service.base_url() + "/away", "dt-1", std::nullopt}, http_redirects);
    EXPECT_EQ(away.status, 200);
    auto there = elsewhere.requests_to("GET", "/api/desktop/catalog");
    ASSERT_EQ(there.size(), 1u);
    EXPECT_FALSE(there[0].header("Authorization"));

    send_ok({"POST", service.base_url() + "/keep", "dt-1", R"({"a":1})"}, http_redirects);
    auto kept = service.requests_to("POST", "/api/desktop/keys/ensure");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].body, R"({"a":1})");

    auto client = ServiceClient::create(http_redirects);
    EXPECT_FALSE(client->send({"GET", service.base_url() + "/loop", std::nullopt, std::nullopt}));
    EXPECT_EQ(service.requests_to("GET", "/loop").size(), 11u);  // the first and 10 hops
}

TEST(ServiceClient, ConnectionsAreReusedAcrossClients) {
    FakeService service;
    for (int i = 0; i < 4; ++i)
        send_ok({"GET", service.base_url() + "/api/desktop/devices", "dt", std::nullopt});
    EXPECT_EQ(service.connection_count(), 1u);
}

TEST(ServiceClient, ConcurrentClientsShareThePoolSafely) {
    FakeService service;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto client = ServiceClient::create();
                if (!client) continue;
                auto response = client->send(
                    {"GET", service.base_url() + "/api/desktop/catalog", "dt", std::nullopt});
                if (response && response->status == 200 &&
                    Json::parse(response->body) == FakeService::default_catalog())
                    ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 200);
    // Idle handles keep their connections: far fewer connections than requests.
    EXPECT_LE(service.connection_count(), 20u);
}

}  // namespace
}  // namespace kelvara::test
