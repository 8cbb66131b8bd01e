// The gateway under faults: the headless harness serves the gateway as a
// process of its own, in front of a stub service. Each round sends 64
// concurrent streams on both streaming routes (Anthropic pass-through and
// Gemini streamGenerateContent); the service resets or closes many of them at
// random points, some callers read slowly and some hang up (close or reset)
// part-way. After every round a fresh stream on each route must come back
// exact, and once the load is over the process must hold as many file
// descriptors and threads as at the start, and no more than 10 MB more
// resident memory.
//
// 3 rounds by default, 500 with KELVARA_GATEWAY_FAULTS_FULL=1;
// KELVARA_GATEWAY_FAULTS_ROUNDS sets another number and
// KELVARA_GATEWAY_FAULTS_SEED repeats the streams of an earlier run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auth/secrets.hpp"
#include "backup/fixture.hpp"
#include "gateway_faults/fault_caller.hpp"
#include "gateway_faults/process_meter.hpp"
#include "gateway_faults/stub_upstream.hpp"
#include "support/harness.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_GATEWAY_FAULTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_GATEWAY_FAULTS_ASAN 1
#endif
#endif

namespace kelvara::test::gateway_faults {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kStreams = 64;
constexpr std::size_t kShortRounds = 3;
constexpr std::size_t kFullRounds = 500;
// How long the process may take to let go of a round's connections.
constexpr auto kSettle = 30s;
constexpr std::size_t kRssSlackKib = 10 * 1024;
// The stub service closes a kept-alive connection idle for this long.
constexpr auto kServiceIdleClose = 200ms;
#ifdef KELVARA_GATEWAY_FAULTS_ASAN
// The sanitizer's quarantine and shadow memory make resident memory say
// nothing about the gateway; leaks show in its report at the harness's exit.
constexpr bool kCheckRss = false;
#else
constexpr bool kCheckRss = true;
#endif

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

struct Figures {
    std::size_t streams = 0, resets = 0, closes = 0, hang_ups = 0, hang_up_resets = 0, slow = 0,
                refused_502 = 0;
    ProcessUse start, end, peak;

    void note_peak(const ProcessUse& now) {
        peak.fds = std::max(peak.fds, now.fds);
        peak.threads = std::max(peak.threads, now.threads);
        peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
    }
};

// Samples the process's use while a round runs, for the peak figures.
class PeakSampler {
public:
    PeakSampler(int pid, Figures& figures)
        : thread_([this, pid, &figures] {
              while (!done_) {
                  figures.note_peak(process_use(pid));
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    ~PeakSampler() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class GatewayUnderFaults : public ::testing::Test {
protected:
    void SetUp() override {
        seed_ = env_number("KELVARA_GATEWAY_FAULTS_SEED", std::random_device{}());
        std::printf("gateway faults: seed %llu (KELVARA_GATEWAY_FAULTS_SEED=%llu repeats it)\n",
                    static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(seed_));
        std::fflush(stdout);
        random_.seed(seed_);

        Environment env = home_env(home_.path());
        ASSERT_TRUE(secrets::set_secret(env, secrets::kApiKey, "sk-faults"));
        auto token = secrets::ensure_gateway_token(env);
        ASSERT_TRUE(token);
        token_ = *token;

        // The harness starts the gateway at launch because an API key is
        // stored; no command runs, so no blocking thread is started.
        port_ = free_port();
        HarnessOptions options;
        options.args = {"--gateway-port", std::to_string(port_), "--service-url", stub_.base_url()};
        options.env = {{"HOME", home_.path().string()}};
        options.timeout_seconds = 60;
        harness_ = std::make_unique<HarnessSession>(options);
        auto deadline = Clock::now() + 60s;
        while (!answers_a_stream(Route::Anthropic)) {
            ASSERT_LT(Clock::now(), deadline) << "the gateway did not come up";
            std::this_thread::sleep_for(50ms);
        }
    }

    void TearDown() override {
        if (!harness_) return;
        int status = harness_->finish();
        EXPECT_EQ(status, 0) << harness_->stderr_text();
    }

    // Runs the plans at once, one thread each; the problems found, one a line.
    std::vector<std::string> run_streams(const std::vector<StreamPlan>& plans) {
        for (const StreamPlan& plan : plans) stub_.add(plan);
        std::vector<CallResult> results(plans.size());
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            callers.emplace_back([&, i] { results[i] = call_gateway(port_, token_, plans[i]); });
        }
        for (std::thread& caller : callers) caller.join();
        std::vector<std::string> problems;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (results[i].raw.rfind("HTTP/1.1 502", 0) == 0) ++figures_.refused_502;
            if (auto problem = judge(plans[i], results[i])) {
                const StreamPlan& p = plans[i];
                problems.push_back(p.id + " (" + route_name(p.route) + ", service " +
                                   upstream_end_name(p.upstream_end) + " at " +
                                   std::to_string(p.cut_at) + ", caller " + caller_name(p.caller) +
                                   "): " + *problem);
            }
        }
        return problems;
    }

    // A complete stream on the route comes back exact. Its text comes from
    // a generator of its own: how often the start-up waits for the gateway
    // must not change the streams the seed gives.
    bool answers_a_stream(Route route) {
        std::mt19937_64 own(++checks_);
        return run_streams({complete_plan("check-" + std::to_string(checks_), route, own)}).empty();
    }

    // The process's use once its descriptors and threads have not changed
    // for two seconds (longer than the pool takes to notice a closed
    // connection).
    ProcessUse still_use() {
        ProcessUse last = process_use(harness_->pid());
        auto still_since = Clock::now(), deadline = Clock::now() + 30s;
        while (Clock::now() - still_since < 2s && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            ProcessUse now = process_use(harness_->pid());
            if (now.fds != last.fds || now.threads != last.threads) still_since = Clock::now();
            last = now;
        }
        return last;
    }

    // Waits until the process is back at its starting use; the use it
    // stopped at otherwise.
    std::optional<ProcessUse> settle_back() {
        auto deadline = Clock::now() + kSettle;
        for (;;) {
            ProcessUse now = process_use(harness_->pid());
            bool back = now.fds == figures_.start.fds && now.threads == figures_.start.threads &&
                        (!kCheckRss || now.rss_kib <= figures_.start.rss_kib + kRssSlackKib);
            if (back) {
                figures_.end = now;
                return std::nullopt;
            }
            if (Clock::now() > deadline) return now;
            std::this_thread::sleep_for(50ms);
        }
    }

    std::uint64_t seed_ = 0;
    std::mt19937_64 random_;
    TempDir home_;
    StubUpstream stub_{kServiceIdleClose};
    std::uint16_t port_ = 0;
    std::string token_;
    std::unique_ptr<HarnessSession> harness_;
    std::size_t checks_ = 0;
    Figures figures_;
};

TEST_F(GatewayUnderFaults, KeepsServingAndLetsGoOfEverythingAfterEachRound) {
    const std::size_t rounds =
        env_number("KELVARA_GATEWAY_FAULTS_ROUNDS",
                   env_number("KELVARA_GATEWAY_FAULTS_FULL", 0) == 1 ? kFullRounds : kShortRounds);
    const int pid = harness_->pid();

    // The starting point is taken after a round like the others but without
    // faults (the service completes every stream, no caller hangs up), once
    // the process has been still for a while: by then the io threads run,
    // the allocator holds the arenas that 64 streams alive together need, and
    // the connections the round pooled have been closed by the service and
    // let go of by the gateway. What the faulted rounds add beyond that is
    // what they leave behind.
    std::vector<StreamPlan> warm_up;
    for (std::size_t i = 0; i < kStreams; ++i) {
        warm_up.push_back(random_plan("warm-" + std::to_string(i), random_));
        warm_up.back().upstream_end = UpstreamEnd::Complete;
        if (warm_up.back().caller != Caller::Slow) warm_up.back().caller = Caller::Normal;
    }
    std::vector<std::string> problems = run_streams(warm_up);
    ASSERT_TRUE(problems.empty()) << problems.front();
    figures_.start = figures_.peak = still_use();
    std::printf("gateway faults: start %s\n", figures_.start.text().c_str());

    for (std::size_t round = 1; round <= rounds; ++round) {
        std::vector<StreamPlan> plans;
        for (std::size_t i = 0; i < kStreams; ++i) {
            plans.push_back(
                random_plan("r" + std::to_string(round) + "-s" + std::to_string(i), random_));
            const StreamPlan& plan = plans.back();
            figures_.slow += plan.caller == Caller::Slow;
            figures_.hang_ups += plan.caller == Caller::HangUpClose;
            figures_.hang_up_resets += plan.caller == Caller::HangUpReset;
        }
        {
            PeakSampler sampler(pid, figures_);
            problems = run_streams(plans);
        }
        figures_.streams += plans.size();
        for (std::size_t i = 0; i < problems.size() && i < 5; ++i)
            ADD_FAILURE() << "round " << round << ": " << problems[i];
        ASSERT_TRUE(answers_a_stream(Route::Anthropic)) << "round " << round;
        ASSERT_TRUE(answers_a_stream(Route::Gemini)) << "round " << round;
        if (auto stuck = settle_back()) {
            FAIL() << "round " << round << ": after " << kSettle.count() << " s the gateway holds "
                   << stuck->text() << "; it started with " << figures_.start.text()
                   << "\nopen descriptors:\n"
                   << open_fds(pid);
        }
        if (round % 25 == 0 || round == rounds) {
            std::printf("gateway faults: round %zu of %zu: %s\n", round, rounds,
                        figures_.end.text().c_str());
            std::fflush(stdout);
        }
        if (HasFailure()) break;
    }

    std::printf(
        "gateway faults: %zu rounds, %zu streams (seed %llu): the service reset %zu and "
        "closed %zu mid-stream; callers hung up %zu times with a close and %zu with a "
        "reset; %zu read slowly; %zu answers were 502 (reset before the head)\n"
        "gateway faults: start %s; end %s; peak %s\n",
        rounds, figures_.streams, static_cast<unsigned long long>(seed_), stub_.resets(),
        stub_.closes(), figures_.hang_ups, figures_.hang_up_resets, figures_.slow,
        figures_.refused_502, figures_.start.text().c_str(), figures_.end.text().c_str(),
        figures_.peak.text().c_str());
}

}  // namespace
}  // namespace kelvara::test::gateway_faults
