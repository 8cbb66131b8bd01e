// The gateway under hostile local callers: a round type of its own in the
// fault runs. The headless harness serves the gateway as a process of its own
// while a crowd of callers without the token attacks it, and one caller with
// the token calls every 50 ms; each of its calls must be answered. Its worst
// wait is printed (the gateway aims at well under a second); the test bounds
// it at 10 s, which a busy machine under the sanitizers does not reach but a
// caller shut out by the attack does (it waits minutes, or is never let in).
// The attacks:
//   crowding    - 1,000 connections that never finish a request head, held
//                 open and reopened as the gateway closes them;
//   body memory - 64 connections each announcing a 32 MiB body and sending
//                 all of it but the last byte, reopened likewise; the
//                 process's resident memory must grow by far less than what
//                 they send;
//   descriptors - the crowding attack on a process whose open-file limit is
//                 256 (soft and hard); the page's commands that read the
//                 credentials must never answer "not signed in";
//   endless lines - one connection sending a chunk-size line whose extension
//                 never ends (300 MiB) and three sending a trailer section
//                 that never ends (200 MiB each), reopened when closed; the
//                 process's resident memory must stay within 128 MiB of its
//                 start;
//   unread refusals - 700 connections (more than the cap and its slack),
//                 each with a small receive buffer and segment size, each
//                 sending 1,000 pipelined requests without the token and
//                 reading none of the refusals;
//   slow body   - callers with the token each sending a 2 MB body in 40 kB
//                 pieces every 120 ms, while a crowd of 300 held connections
//                 presses on a process whose open-file limit is 400; none
//                 may be cut off part-way;
//   read refusals - 700 connections without the token pipelining requests
//                 with 40 KiB heads and reading every refusal, then, from a
//                 quarter of the attack on, each sending one small request
//                 every 3 s, still reading; and 60 such connections against
//                 a process whose open-file limit is 256;
//   idle crowd  - 4,000 connections that send nothing, each opened again as
//                 soon as it is closed; and 1,500 such against a process
//                 whose open-file limit is 256;
//   many fields - 700 connections without the token (200 under the
//                 sanitizers), each sending a 60 KiB head in 900 fields and
//                 then a chunked body one small chunk a second; the
//                 process's resident memory must stay within 128 MiB of its
//                 start.
// The caller with the token opens a new connection for each call: a new
// connection is what a crowd can keep from being taken in.
// Each attack lasts 4 s by default and 60 s with KELVARA_GATEWAY_FAULTS_FULL=1
// (KELVARA_GATEWAY_FAULTS_ATTACK_SECONDS sets another length). Shorter attacks
// send less: the endless lines send their sizes in full from 10 s on, and
// the slow bodies are whole from 6 s on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "auth/secrets.hpp"
#include "backup/fixture.hpp"
#include "gateway_faults/process_meter.hpp"
#include "gateway_faults/slow_body.hpp"
#include "support/crowd.hpp"
#include "support/fake_service.hpp"
#include "support/harness.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_HOSTILE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_HOSTILE_ASAN 1
#endif
#endif

namespace kelvara::test::gateway_faults {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kCrowd = 1000;
constexpr std::size_t kBodyCallers = 64;
constexpr std::size_t kAnnounced = (std::size_t{32} << 20);
constexpr rlim_t kLowLimit = 256;
// What the body attack may add to the process's resident memory: the 64 MiB
// budget for unchecked bodies and room for the allocator and buffers.
constexpr std::size_t kBodyRssAllowanceKib = 128 * 1024;
// What the endless lines may add: what the gateway holds for callers it has
// not let in is bounded, whatever they send.
constexpr std::size_t kLinesRssAllowanceKib = 128 * 1024;
constexpr std::uint64_t kExtensionBytes = std::uint64_t{300} << 20;
constexpr std::size_t kTrailerCallers = 3;
constexpr std::uint64_t kTrailerBytes = std::uint64_t{200} << 20;
// More connections than the default cap of 512 and its slack of 128.
constexpr std::size_t kUnreadCallers = 700;
constexpr std::size_t kPipelined = 1000;
constexpr int kSmallReceiveBuffer = 1024;
constexpr int kSmallSegment = 88;  // the least the system lets a socket ask for
constexpr std::size_t kSlowCrowd = 300;
constexpr rlim_t kSlowLimit = 400;
constexpr std::size_t kSlowCallers = 4;
// Callers that read their refusals and keep sending: more than the cap and
// its slack, at the default limits and at an open-file limit of 256.
constexpr std::size_t kReadingCallers = 700;
constexpr std::size_t kReadingCallersFewFiles = 60;
// Their heads come in many short fields, which keep the gateway busiest for
// the bytes sent. Under the sanitizers, shorter ones: there the parser takes
// tens of times longer for each field, and 700 heads of 600 fields on two
// busy cores keep a caller with the token waiting behind the parsing alone
// for most of the 10 s limit. They are still more than the table holds.
#ifdef KELVARA_HOSTILE_ASAN
constexpr std::size_t kReadingHeadBytes = 8 * 1024;
constexpr std::size_t kReadingHeadFields = 100;
#else
constexpr std::size_t kReadingHeadBytes = 40 * 1024;
constexpr std::size_t kReadingHeadFields = 600;
#endif
constexpr auto kReadingPeriod = 3s;  // between the small requests that follow
// Idle connections, far more than the cap (the listen queue holds 4,096).
constexpr std::size_t kIdleCrowd = 4000;
constexpr std::size_t kIdleCrowdFewFiles = 1500;
// Heads of many fields with a chunked body that trickles in. Under the
// sanitizers, where resident memory is not checked, fewer: there each head
// of many fields takes the parser tens of times longer, and 700 of them
// without pause keep a caller with the token waiting seconds behind them
// even on a table with room to spare.
#ifdef KELVARA_HOSTILE_ASAN
constexpr std::size_t kFieldCallers = 200;
#else
constexpr std::size_t kFieldCallers = 700;
#endif
constexpr std::size_t kFieldHeadBytes = 60 * 1024;
constexpr std::size_t kFieldCount = 900;
constexpr auto kTricklePeriod = 1s;
constexpr std::size_t kFieldsRssAllowanceKib = 128 * 1024;
// The target for a caller with the token is an answer within a second (a
// printed figure); the tests allow ten times that (see the top of this file).
constexpr auto kAnswerTarget = 1s;
constexpr auto kAnswerBound = 10 * kAnswerTarget;
#ifdef KELVARA_HOSTILE_ASAN
constexpr bool kCheckRss = false;  // shadow memory and quarantine say nothing here
#else
constexpr bool kCheckRss = true;
#endif

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

std::chrono::seconds attack_length() {
    std::uint64_t full = env_number("KELVARA_GATEWAY_FAULTS_FULL", 0) == 1 ? 60 : 4;
    return std::chrono::seconds(env_number("KELVARA_GATEWAY_FAULTS_ATTACK_SECONDS", full));
}

// The soft limit on open files of process `pid`, from /proc.
std::uint64_t soft_open_files(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) == 0)
            return std::strtoull(line.c_str() + 14, nullptr, 10);
    }
    return 0;
}

// Raises this process's soft open-file limit to its hard one while a crowd
// needs more descriptors than usual, and puts it back.
class OwnOpenFiles {
public:
    OwnOpenFiles() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        raised.rlim_cur = raised.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    ~OwnOpenFiles() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    OwnOpenFiles(const OwnOpenFiles&) = delete;
    OwnOpenFiles& operator=(const OwnOpenFiles&) = delete;

    // Whether `n` more descriptors fit.
    static bool room_for(std::size_t n) {
        rlimit now{};
        return ::getrlimit(RLIMIT_NOFILE, &now) == 0 &&
               (now.rlim_cur == RLIM_INFINITY || now.rlim_cur >= n + 256);
    }

private:
    rlimit saved_{};
};

// What one call with the token got: its status (0 when no whole answer
// came within the bound), and otherwise what went wrong.
struct CallResult {
    int status = 0;
    std::string what;
};

// One count-tokens call with the token on a new connection.
CallResult call_with_token(std::uint16_t port, const std::string& token) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return {0, "no connection: " + ec.message()};
    std::string raw =
        "POST /v1beta/models/m:countTokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        token + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    asio::write(socket, asio::buffer(raw), ec);
    if (ec) return {0, "request not sent: " + ec.message()};
    std::string got;
    auto asked = Clock::now();
    auto deadline = asked + kAnswerBound;
    while (Clock::now() < deadline) {
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char block[4096];
        std::size_t n = socket.read_some(asio::buffer(block), ec);
        if (ec) break;
        got.append(block, n);
    }
    if (got.find("{\"totalTokens\":1}") != std::string::npos)
        return {std::atoi(got.c_str() + 9), {}};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    std::string end = ec ? ec.message() : "no answer within the bound";
    return {0, end + " after " + std::to_string(ms) + " ms, with " + std::to_string(got.size()) +
                   " bytes read" + (got.empty() ? "" : ": " + got.substr(0, got.find("\r\n")))};
}

// The attacking connections of one attack, counted together.
struct Attackers {
    std::function<std::size_t()> held, closed;
};

template <class... Crowds>
Attackers attackers(const Crowds&... crowds) {
    return {[&crowds...] { return (crowds.held() + ...); },
            [&crowds...] { return (crowds.closed_by_server() + ...); }};
}

// The attack's length scaled onto `full` (reached at `full_from`).
std::uint64_t scaled(std::uint64_t full, std::chrono::seconds full_from) {
    auto length = attack_length();
    if (length >= full_from) return full;
    return full / static_cast<std::uint64_t>(full_from.count()) *
           static_cast<std::uint64_t>(length.count());
}

struct Figures {
    std::size_t held_peak = 0;  // attacking connections open at once
    std::size_t reopened = 0;   // how often the gateway closed one of them
    std::size_t calls = 0, served = 0;
    Clock::duration worst{};
    std::string first_failure;  // what the first call not served got
    ProcessUse start, peak;
    std::string text() const {
        return std::to_string(held_peak) + " connections held at most, " +
               std::to_string(reopened) +
               " closed by the gateway and reopened; caller with the "
               "token served " +
               std::to_string(served) + " of " + std::to_string(calls) + " calls, worst " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()) +
               " ms (" + (worst < kAnswerTarget ? "within" : "past") +
               " the 1 s target); process before the attack " + start.text() + ", peak " +
               peak.text();
    }
};

class GatewayUnderHostileCallers : public ::testing::Test {
protected:
    void SetUp() override {
        env_.service_base_url = service_.base_url();
        ASSERT_TRUE(secrets::set_secret(env_, secrets::kDeviceToken, "device-hostile"));
        auto token = secrets::ensure_gateway_token(env_);
        ASSERT_TRUE(token);
        token_ = *token;
        port_ = free_port();

        // Started with a soft limit of 256 (the hard one as it is): the
        // process raises it at start.
        rlimit own{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
        rlimit low = own;
        low.rlim_cur = std::min<rlim_t>(kLowLimit, own.rlim_cur);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        HarnessOptions options;
        options.args = {"--gateway-port", std::to_string(port_), "--service-url",
                        service_.base_url()};
        options.env = {{"HOME", home_.path().string()}};
        options.timeout_seconds = 60;
        harness_ = std::make_unique<HarnessSession>(options);
        ::setrlimit(RLIMIT_NOFILE, &own);
        hard_limit_ = own.rlim_max;
    }

    void TearDown() override {
        if (!harness_) return;
        EXPECT_EQ(harness_->finish(), 0) << harness_->stderr_text();
    }

    // Starts the gateway through the page's status command (no API key was
    // stored at launch, so nothing started it before).
    void start_gateway() {
        ASSERT_TRUE(secrets::set_secret(env_, secrets::kApiKey, "sk-hostile"));
        Json status = harness_->call(++ids_, "proxy_status");
        ASSERT_EQ(status["ok"]["running"], true) << status.dump();
    }

    // Runs `crowd` for the attack's length while the caller with the token
    // calls every 50 ms and the process's use is sampled.
    // `before` is the process's use before the attackers came.
    Figures under_attack(const ProcessUse& before, const Attackers& crowd,
                         const std::function<void()>& also = {}) {
        Figures figures;
        figures.start = before;
        figures.peak = process_use(harness_->pid());
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                ProcessUse now = process_use(harness_->pid());
                figures.peak.fds = std::max(figures.peak.fds, now.fds);
                figures.peak.threads = std::max(figures.peak.threads, now.threads);
                figures.peak.rss_kib = std::max(figures.peak.rss_kib, now.rss_kib);
                figures.held_peak = std::max(figures.held_peak, crowd.held());
                std::this_thread::sleep_for(20ms);
            }
        });
        auto end = Clock::now() + attack_length();
        while (Clock::now() < end) {
            auto asked = Clock::now();
            CallResult call = call_with_token(port_, token_);
            auto took = Clock::now() - asked;
            ++figures.calls;
            if (call.status == 200) {
                ++figures.served;
            } else if (figures.first_failure.empty()) {
                figures.first_failure =
                    call.status ? "status " + std::to_string(call.status) : call.what;
            }
            figures.worst = std::max(figures.worst, took);
            if (also) also();
            std::this_thread::sleep_for(50ms);
        }
        done = true;
        sampler.join();
        figures.reopened = crowd.closed();
        return figures;
    }

    // Lowers the process's open-file limit, soft and hard, as on a system
    // whose hard limit is that low: the gateway then starts under it.
    void limit_open_files(rlim_t limit) {
        rlimit low{limit, limit};
        ASSERT_EQ(::prlimit(harness_->pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    }

    // Callers without the token that read every refusal and keep sending:
    // large heads back to back for the first quarter of the attack, then one
    // small request every few seconds. `open_files`: the process's open-file
    // limit, or 0 for the one it raises itself to.
    void reading_refusals(const char* attack, std::size_t callers, rlim_t open_files) {
        if (open_files) {
            ASSERT_NO_FATAL_FAILURE(limit_open_files(open_files));
        }
        ASSERT_NO_FATAL_FAILURE(start_gateway());
        const std::string request = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        CrowdPlan plan;
        plan.filler = Crowd::padded_head(request, kReadingHeadBytes, kReadingHeadFields);
        plan.bytes = std::numeric_limits<std::uint64_t>::max();
        plan.keeps_reading = true;
        plan.fill_for = std::chrono::milliseconds(attack_length()) / 4;
        plan.trickle = request + "\r\n";
        plan.trickle_every = kReadingPeriod;
        ProcessUse before = process_use(harness_->pid());
        Crowd crowd(port_, callers, plan);
        ASSERT_TRUE(crowd.wait_held(callers));
        Figures figures = under_attack(before, attackers(crowd));
        report(attack, figures);
        std::printf("hostile callers: %s: %s\n", attack, crowd.text().c_str());
        if (open_files) {
            EXPECT_LE(figures.peak.fds, open_files);
        }
    }

    // Connections that send nothing, each opened again as soon as the
    // gateway closes it. `open_files` as above.
    void idle_crowd(const char* attack, std::size_t connections, rlim_t open_files) {
        if (open_files) {
            ASSERT_NO_FATAL_FAILURE(limit_open_files(open_files));
        }
        ASSERT_NO_FATAL_FAILURE(start_gateway());
        OwnOpenFiles own;
        ASSERT_TRUE(OwnOpenFiles::room_for(connections))
            << "this process may not open " << connections << " connections";
        ProcessUse before = process_use(harness_->pid());
        Crowd crowd(port_, connections, CrowdPlan{});
        ASSERT_TRUE(crowd.wait_held(connections));
        Figures figures = under_attack(before, attackers(crowd));
        report(attack, figures);
        if (open_files) {
            EXPECT_LE(figures.peak.fds, open_files);
        }
    }

    void report(const char* attack, const Figures& figures) {
        std::printf("hostile callers: %s for %lld s: %s\n", attack,
                    static_cast<long long>(attack_length().count()), figures.text().c_str());
        std::fflush(stdout);
        EXPECT_GT(figures.calls, 0u);
        EXPECT_EQ(figures.served, figures.calls)
            << attack << ": " << figures.text()
            << "; the first call not served: " << figures.first_failure;
        EXPECT_LT(figures.worst, kAnswerBound) << attack << ": " << figures.text();
    }

    TempDir home_;
    Environment env_ = home_env(home_.path());
    FakeService service_;
    std::string token_;
    std::uint16_t port_ = 0;
    rlim_t hard_limit_ = 0;
    std::unique_ptr<HarnessSession> harness_;
    int ids_ = 0;
};

TEST_F(GatewayUnderHostileCallers, CrowdingAndUnfinishedBodies) {
    start_gateway();  // once a command is answered, the start-up has run
    EXPECT_EQ(soft_open_files(harness_->pid()), std::min<std::uint64_t>(hard_limit_, 65536))
        << "the open-file limit was not raised at start";

    {
        ProcessUse before = process_use(harness_->pid());
        Crowd crowd(port_, kCrowd, Crowd::partial_head());
        ASSERT_TRUE(crowd.wait_held(kCrowd / 2));
        report("crowding", under_attack(before, attackers(crowd)));
    }
    {
        ProcessUse before = process_use(harness_->pid());
        Crowd crowd(port_, kBodyCallers, Crowd::body_head(kAnnounced - 1), kAnnounced - 2);
        ASSERT_TRUE(crowd.wait_held(kBodyCallers / 2));
        Figures figures = under_attack(before, attackers(crowd));
        report("body memory", figures);
        if (kCheckRss) {
            EXPECT_LT(figures.peak.rss_kib, figures.start.rss_kib + kBodyRssAllowanceKib)
                << figures.text();
        }
    }
}

TEST_F(GatewayUnderHostileCallers, DescriptorsRunShort) {
    // As on a system whose hard limit is 256: the gateway starts under it.
    rlimit low{kLowLimit, kLowLimit};
    ASSERT_EQ(::prlimit(harness_->pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    start_gateway();

    ProcessUse before = process_use(harness_->pid());
    Crowd crowd(port_, kCrowd, Crowd::partial_head());
    ASSERT_TRUE(crowd.wait_held(kCrowd / 2));
    std::size_t commands = 0;
    std::vector<std::string> refusals;
    Figures figures = under_attack(before, attackers(crowd), [&] {
        // The page reading the account and the catalog: both read the
        // credentials file first.
        for (const char* command : {"account_info", "load_catalog"}) {
            Json answer = harness_->call(++ids_, command);
            ++commands;
            if (answer.contains("err")) refusals.push_back(command + (": " + answer["err"].dump()));
        }
    });
    report("descriptors", figures);
    std::printf("hostile callers: descriptors: %zu page commands, %zu failed\n", commands,
                refusals.size());
    EXPECT_TRUE(refusals.empty()) << refusals.front();
    EXPECT_LE(figures.peak.fds, kLowLimit);
}

TEST_F(GatewayUnderHostileCallers, LinesThatNeverEnd) {
    start_gateway();
    const std::string chunked =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    ProcessUse before = process_use(harness_->pid());
    Crowd extension(port_, 1, {chunked + "1;", "x", scaled(kExtensionBytes, 10s)});
    Crowd trailers(port_, kTrailerCallers,
                   {chunked + "1\r\nx\r\n0\r\n", "x-pad: " + std::string(90, 'p') + "\r\n",
                    scaled(kTrailerBytes, 10s)});
    ASSERT_TRUE(extension.wait_held(1));
    ASSERT_TRUE(trailers.wait_held(kTrailerCallers));
    Figures figures = under_attack(before, attackers(extension, trailers));
    report("endless lines", figures);
    std::printf("hostile callers: endless lines: chunk extension %s; trailers %s\n",
                extension.text().c_str(), trailers.text().c_str());
    if (kCheckRss) {
        EXPECT_LT(figures.peak.rss_kib, figures.start.rss_kib + kLinesRssAllowanceKib)
            << figures.text() << "; chunk extension " << extension.text() << "; trailers "
            << trailers.text();
    }
}

TEST_F(GatewayUnderHostileCallers, RefusalsNobodyReads) {
    start_gateway();
    const std::string request = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ProcessUse before = process_use(harness_->pid());
    Crowd flood(
        port_, kUnreadCallers,
        {"", request, kPipelined * request.size(), false, kSmallReceiveBuffer, kSmallSegment});
    ASSERT_TRUE(flood.wait_held(kUnreadCallers));
    // Until the requests stop going out: the buffers on both sides are full
    // of requests and refusals nobody reads (or 3 s have passed: a gateway
    // that closes such connections never lets them fill up for good).
    auto deadline = Clock::now() + 3s;
    for (std::uint64_t sent = 0; Clock::now() < deadline;) {
        std::this_thread::sleep_for(500ms);
        if (flood.sent() == sent) break;
        sent = flood.sent();
    }
    Figures figures = under_attack(before, attackers(flood));
    report("unread refusals", figures);
    std::printf("hostile callers: unread refusals: %s\n", flood.text().c_str());
}

TEST_F(GatewayUnderHostileCallers, SlowBodyUnderACrowd) {
    rlimit low{kSlowLimit, kSlowLimit};
    ASSERT_EQ(::prlimit(harness_->pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    start_gateway();

    ProcessUse before = process_use(harness_->pid());
    Crowd crowd(port_, kSlowCrowd, Crowd::partial_head());
    ASSERT_TRUE(crowd.wait_held(kSlowCrowd / 2));
    SlowBody body;
    body.pieces = std::max<std::size_t>(8, scaled(body.pieces, 6s));
    std::atomic<bool> attacking{true};
    std::mutex mutex;
    std::vector<SlowBodyResult> results;
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < kSlowCallers; ++i) {
        callers.emplace_back([&] {
            do {
                SlowBodyResult result = send_slowly(port_, token_, body, kAnswerBound);
                std::lock_guard lock(mutex);
                results.push_back(std::move(result));
            } while (attacking);
        });
    }
    Figures figures = under_attack(before, attackers(crowd));
    attacking = false;
    for (std::thread& caller : callers) caller.join();

    std::size_t cut = 0, answered = 0;
    std::string first_fault;
    for (const SlowBodyResult& result : results) {
        cut += result.cut;
        answered += result.answered;
        if (!result.answered && first_fault.empty()) first_fault = result.what;
    }
    report("slow body", figures);
    std::printf("hostile callers: slow body: %zu bodies of %zu bytes, %zu answered, %zu cut off\n",
                results.size(), body.pieces * body.piece_bytes, answered, cut);
    EXPECT_EQ(cut, 0u) << first_fault;
    EXPECT_EQ(answered, results.size()) << first_fault;
    EXPECT_LE(figures.peak.fds, kSlowLimit);
}

TEST_F(GatewayUnderHostileCallers, RefusalsReadAndRequestsKeptUp) {
    reading_refusals("read refusals", kReadingCallers, 0);
}

TEST_F(GatewayUnderHostileCallers, RefusalsReadAndRequestsKeptUpWithFewDescriptors) {
    reading_refusals("read refusals, open-file limit 256", kReadingCallersFewFiles, kLowLimit);
}

TEST_F(GatewayUnderHostileCallers, IdleCrowdReopened) {
    idle_crowd("idle crowd", kIdleCrowd, 0);
}

TEST_F(GatewayUnderHostileCallers, IdleCrowdReopenedWithFewDescriptors) {
    idle_crowd("idle crowd, open-file limit 256", kIdleCrowdFewFiles, kLowLimit);
}

TEST_F(GatewayUnderHostileCallers, ManyFieldHeadsWithTricklingBodies) {
    start_gateway();
    CrowdPlan plan;
    plan.opening = Crowd::padded_head(
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/json\r\nTransfer-Encoding: chunked\r\n",
        kFieldHeadBytes, kFieldCount);
    plan.keeps_reading = true;
    plan.trickle = "1\r\n \r\n";  // one byte of blank, a second apart
    plan.trickle_every = kTricklePeriod;
    ProcessUse before = process_use(harness_->pid());
    Crowd crowd(port_, kFieldCallers, plan);
    ASSERT_TRUE(crowd.wait_held(kFieldCallers / 2));
    Figures figures = under_attack(before, attackers(crowd));
    report("many fields", figures);
    std::printf("hostile callers: many fields: %s\n", crowd.text().c_str());
    if (kCheckRss) {
        EXPECT_LT(figures.peak.rss_kib, figures.start.rss_kib + kFieldsRssAllowanceKib)
            << figures.text() << "; " << crowd.text();
    }
}

}  // namespace
}  // namespace kelvara::test::gateway_faults
