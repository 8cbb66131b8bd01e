// Service answers that never end: every call that holds an answer in memory
// stops at its cap, fails with its own message, closes the connection, and
// the process barely grows while a relay pours out 1.5 GiB.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "auth/account.hpp"
#include "auth/desktop_requests.hpp"
#include "auth/login_exchange.hpp"
#include "service_fixture.hpp"
#include "support/memory_growth.hpp"

namespace kelvara::test {
namespace {

using namespace kelvara::auth;

constexpr std::uint64_t kRelayBytes = 1536ull * 1024 * 1024;  // 1.5 GiB
constexpr std::size_t kGrowthLimitKib = 50 * 1024;

template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : "error: " + result.error();
}

std::string outcome(const Status& result) {
    return result ? "ok" : "error: " + result.error();
}

// Up to a minute: the client closes at once, a busy machine only delays when
// the service notices.
bool wait_gone(const EndlessBody& body) {
    for (int i = 0; i < 3000 && !body.client_gone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return body.client_gone.load();
}

class AnswerCap : public ServiceTest {};

TEST_F(AnswerCap, EveryWholeAnswerStopsAtItsCap) {
    const std::string too_large = "the answer is larger than 8 MiB";
    struct Row {
        const char* name;
        const char* method;
        const char* path;
        std::function<std::string()> call;
        std::string outcome;
    };
    const std::vector<Row> rows = {
        {"ensure_key", "POST", "/api/desktop/keys/ensure", [&] { return outcome(ensure_key(env)); },
         "error: key provisioning request failed: " + too_large},
        {"load_catalog", "GET", "/api/desktop/catalog", [&] { return outcome(load_catalog(env)); },
         "error: catalog request failed: " + too_large},
        {"load_account", "GET", "/api/desktop/account", [&] { return outcome(load_account(env)); },
         "error: account request failed: " + too_large},
        {"balance fallback", "POST", "/api/key-query",
         [&] {
             service.on("GET", "/api/desktop/account", Reply::empty(404));
             return outcome(load_account(env));
         },
         "error: balance fallback request failed: " + too_large},
        {"studio", "GET", "/api/desktop/studio/tasks", [&] { return outcome(studio_tasks(env)); },
         "error: request failed: " + too_large},
        {"change_password", "POST", "/api/desktop/change-password",
         [&] { return outcome(change_password(env, "old", "new")); },
         "error: request failed: " + too_large},
        {"exchange", "POST", "/api/desktop/exchange",
         [&] {
             return outcome(
                 login::exchange_code(env, "code", "verifier", "http://127.0.0.1:1/callback"));
         },
         "error: exchange request failed: " + too_large},
    };
    for (const Row& row : rows) {
        sign_in();
        auto body = std::make_shared<EndlessBody>();
        body->prefix = R"({"key":")";
        body->limit = kRelayBytes;
        service.on(row.method, row.path, Reply::endless(200, body));
        MemoryGrowth growth;
        if (!growth.start()) GTEST_SKIP() << "the peak resident size cannot be reset here";

        EXPECT_EQ(row.call(), row.outcome) << row.name;
        EXPECT_LT(growth.peak_kib(), kGrowthLimitKib) << row.name;
        // The client hung up long before the relay ran dry.
        EXPECT_TRUE(wait_gone(*body)) << row.name;
        EXPECT_LT(body->sent.load(), 64ull * 1024 * 1024) << row.name;
        // Nothing was cleared on the way.
        EXPECT_EQ(stored(), kAll) << row.name;
        service.install_defaults();
    }
}

TEST_F(AnswerCap, TheSessionCheckReadsOnlyTheStatus) {
    // The session check never looks at the body: an endless one does not
    // change its answer, and a 401 still signs the user out.
    struct Row {
        int status;
        std::string outcome;
    };
    const Row rows[] = {
        {200, R"({"loggedIn":true,"email":"ann@example.com"})"},
        {401, R"({"loggedIn":false,"email":null})"},
    };
    for (const Row& row : rows) {
        sign_in();
        auto body = std::make_shared<EndlessBody>();
        body->limit = kRelayBytes;
        service.on("GET", "/api/desktop/devices", Reply::endless(row.status, body));
        MemoryGrowth growth;
        if (!growth.start()) GTEST_SKIP() << "the peak resident size cannot be reset here";
        EXPECT_EQ(dump_compact(OrderedJson(session_info(env))), row.outcome) << row.status;
        EXPECT_LT(growth.peak_kib(), kGrowthLimitKib) << row.status;
        EXPECT_TRUE(wait_gone(*body)) << row.status;
    }
}

TEST_F(AnswerCap, AnAnswerWithinTheCapStillArrivesWhole) {
    // Just under the cap: a large catalog is read whole; the cap refuses
    // only what no honest answer reaches.
    Json models = Json::array();
    Json model = FakeService::default_catalog()["models"][0];
    model["name"] = std::string(1000, 'n');
    std::size_t count = 7 * 1024 * 1024 / (model.dump().size() + 1);
    for (std::size_t i = 0; i < count; ++i) models.push_back(model);
    service.on("GET", "/api/desktop/catalog", Reply::json(200, Json{{"models", models}}));
    sign_in();
    auto catalog = load_catalog(env);
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(catalog->size(), models.size());
}

}  // namespace
}  // namespace kelvara::test
