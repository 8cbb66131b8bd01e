// The fake service itself: routing, recording, streams, held answers, resets
// and the executable, checked with a plain libcurl client.
#include "support/fake_service.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/temp_dir.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::chrono::steady_clock::time_point> arrivals;  // one per write callback
};

Fetched fetch(const std::string& url, const std::string& method = "GET",
              const std::string& body = "", std::vector<std::string> headers = {}) {
    Fetched f;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
            auto* out = static_cast<Fetched*>(user);
            out->body.append(data, n);
            out->arrivals.push_back(std::chrono::steady_clock::now());
            return n;
        });
    f.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return f;
}

TEST(FakeService, DefaultsAnswerAndEveryRequestIsRecorded) {
    FakeService server;
    auto catalog =
        fetch(server.base_url() + "/api/desktop/catalog", "GET", "", {"Authorization: Bearer t-1"});
    EXPECT_EQ(catalog.status, 200);
    EXPECT_EQ(Json::parse(catalog.body), FakeService::default_catalog());

    auto ensure = fetch(server.base_url() + "/api/desktop/keys/ensure", "POST", "{}",
                        {"Content-Type: application/json"});
    EXPECT_EQ(Json::parse(ensure.body)["key"], "sk-fake-0123456789abcdef");

    auto missing = fetch(server.base_url() + "/api/nothing?x=1");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"not found"})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t-1");
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].path(), "/api/nothing");
    EXPECT_EQ(requests[2].query(), "x=1");
    EXPECT_EQ(server.requests_to("POST", "/api/desktop/keys/ensure").size(), 1u);
}

TEST(FakeService, AHandlerThatThrowsAnswers500) {
    FakeService server;
    server.on("GET", "/throws", [](const Request& r) -> Reply {
        return Reply::text(200, r.json().at("missing").get<std::string>());
    });
    auto got = fetch(server.base_url() + "/throws");
    EXPECT_EQ(got.status, 500);
    // Defaults read odd bodies without throwing.
    EXPECT_EQ(fetch(server.base_url() + "/api/v1/messages", "POST", R"({"stream":"yes"})").status,
              200);
}

TEST(FakeService, LatestRouteWinsPrefixRoutesAndSequences) {
    FakeService server;
    server.on("GET", "/api/desktop/studio/tasks/*",
              [](const Request& r) { return Reply::text(201, "task " + r.path()); });
    server.on_sequence("GET", "/api/desktop/devices", {Reply::empty(500), Reply::empty(403)});
    EXPECT_EQ(fetch(server.base_url() + "/api/desktop/studio/tasks/a/b").body,
              "task /api/desktop/studio/tasks/a/b");
    EXPECT_EQ(fetch(server.base_url() + "/api/desktop/devices").status, 500);
    EXPECT_EQ(fetch(server.base_url() + "/api/desktop/devices").status, 403);
    EXPECT_EQ(fetch(server.base_url() + "/api/desktop/devices").status, 403);
}

TEST(FakeService, StreamsArriveChunkByChunkWithPauses) {
    FakeService server;
    server.on("POST", "/api/v1/chat/completions", [](const Request&) {
        return Reply::stream({"data: 1\n\n", "data: 2\n\n", "data: [DONE]\n\n"}, 150ms);
    });
    auto start = std::chrono::steady_clock::now();
    auto got = fetch(server.base_url() + "/api/v1/chat/completions", "POST", "{}");
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.body, "data: 1\n\ndata: 2\n\ndata: [DONE]\n\n");
    ASSERT_GE(got.arrivals.size(), 3u);
    EXPECT_GE(got.arrivals.back() - got.arrivals.front(), 250ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(FakeService, ResetsEndTheConnection) {
    FakeService server;
    server.on("GET", "/now", Reply::reset());
    server.on("GET", "/midway", Reply::text(200, std::string(1000, 'x')).reset_after(10));
    server.on("GET", "/stream", Reply::stream({"data: 1\n\n"}).reset_at_end());
    EXPECT_NE(fetch(server.base_url() + "/now").code, CURLE_OK);
    auto midway = fetch(server.base_url() + "/midway");
    EXPECT_NE(midway.code, CURLE_OK);
    EXPECT_EQ(midway.status, 200);
    EXPECT_EQ(midway.body.size(), 10u);
    auto stream = fetch(server.base_url() + "/stream");
    EXPECT_NE(stream.code, CURLE_OK);
    EXPECT_EQ(stream.body, "data: 1\n\n");
}

TEST(FakeService, HeldAnswersWaitForTheGateAndDelaysAreObserved) {
    FakeService server;
    auto gate = std::make_shared<Gate>();
    server.on("GET", "/held", Reply::text(200, "released").held(gate));
    server.on("GET", "/slow", Reply::text(200, "late").after(200ms));

    auto pending =
        std::async(std::launch::async, [&] { return fetch(server.base_url() + "/held"); });
    ASSERT_TRUE(server.wait_for_requests(1, 60s));
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    gate->open();
    EXPECT_EQ(pending.get().body, "released");

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server.base_url() + "/slow").body, "late");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(FakeService, StopsWhileAnAnswerIsHeld) {
    auto gate = std::make_shared<Gate>();
    std::future<Fetched> pending;
    {
        FakeService server;
        server.on("GET", "/held", Reply::text(200, "never").held(gate));
        pending = std::async(std::launch::async,
                             [url = server.base_url()] { return fetch(url + "/held"); });
        ASSERT_TRUE(server.wait_for_requests(1, 60s));
    }
    EXPECT_NE(pending.get().code, CURLE_OK);
}

TEST(FakeService, FedStreamsFollowTheTestAndNoticeAClientThatLeaves) {
    FakeService server;
    auto feed = std::make_shared<StreamFeed>();
    server.on("POST", "/api/v1/chat/completions", Reply::fed(feed));
    auto pending = std::async(std::launch::async, [&] {
        return fetch(server.base_url() + "/api/v1/chat/completions", "POST", "{}");
    });
    ASSERT_TRUE(server.wait_for_requests(1, 60s));
    feed->push("data: 1\n\n");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
    feed->push("data: [DONE]\n\n");
    feed->finish();
    auto got = pending.get();
    EXPECT_EQ(got.code, CURLE_OK);
    EXPECT_EQ(got.body, "data: 1\n\ndata: [DONE]\n\n");
    EXPECT_FALSE(feed->client_gone());

    // A client that stops reading after the first piece and hangs up.
    auto abandoned = std::make_shared<StreamFeed>();
    server.on("POST", "/api/v1/messages", Reply::fed(abandoned));
    abandoned->push("event: ping\n\n");
    CURL* curl = curl_easy_init();
    std::string url = server.base_url() + "/api/v1/messages";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    EXPECT_EQ(curl_easy_perform(curl), CURLE_WRITE_ERROR);
    curl_easy_cleanup(curl);  // closes the connection
    EXPECT_TRUE(abandoned->wait_client_gone(5s));
}

TEST(FakeService, ScriptsAreCheckedAndApplied) {
    FakeService server(false);
    EXPECT_NE(server.apply_script(Json{{"routes", {{{"path", "/x"}}}}}), "");
    EXPECT_NE(server.apply_script(
                  Json{{"routes", {{{"method", "GET"}, {"path", "/x"}, {"status", "x"}}}}}),
              "");
    EXPECT_EQ(server.apply_script(Json::parse(R"({"routes":[
        {"method":"GET","path":"/api/desktop/catalog","status":502,"body":"<html>"},
        {"method":"GET","path":"/seq","sequence":[{"status":500},{"json":{"a":1}}]},
        {"method":"GET","path":"/sse","chunks":["data: a\n\n","data: b\n\n"],"pauseMs":5}]})")),
              "");
    auto catalog = fetch(server.base_url() + "/api/desktop/catalog");
    EXPECT_EQ(catalog.status, 502);
    EXPECT_EQ(catalog.body, "<html>");
    EXPECT_EQ(fetch(server.base_url() + "/seq").status, 500);
    EXPECT_EQ(fetch(server.base_url() + "/seq").body, R"({"a":1})");
    EXPECT_EQ(fetch(server.base_url() + "/sse").body, "data: a\n\ndata: b\n\n");
    EXPECT_EQ(fetch(server.base_url() + "/api/desktop/account").status, 404);  // no defaults
}

TEST(FakeService, TheExecutablePrintsItsAddressAndRecordsRequests) {
    TempDir dir;
    write_file(dir / "script.json",
               R"({"routes":[{"method":"GET","path":"/api/desktop/account","status":405}]})");
    FakeServiceProcess process({"--script", (dir / "script.json").string(), "--record",
                                (dir / "requests.jsonl").string()});
    ASSERT_EQ(process.base_url().rfind("http://127.0.0.1:", 0), 0u) << process.base_url();
    EXPECT_EQ(fetch(process.base_url() + "/api/desktop/account").status, 405);
    EXPECT_EQ(fetch(process.base_url() + "/api/desktop/catalog").status, 200);
    std::string recorded = read_file(dir / "requests.jsonl");
    auto first = Json::parse(recorded.substr(0, recorded.find('\n')));
    EXPECT_EQ(first["target"], "/api/desktop/account");
    EXPECT_EQ(first["method"], "GET");
}

}  // namespace
}  // namespace kelvara::test
