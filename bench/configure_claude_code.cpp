// Configuring Claude Code on a realistic machine (run by hand).
//
// A temporary home holds a realistic ~/.claude/settings.json and a 2 MB
// ~/.claude.json with project history; `configure` for claude-code runs 100
// times on it (no network: the key is given), each run backing up, reading,
// rewriting and syncing both files. Prints the median and the worst run.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_BENCH=ON
//   cmake --build build-bench --target bench_configure_claude_code
//   build-bench/bench_configure_claude_code [runs] [state-file-MB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "agents/configure.hpp"
#include "support/realistic_configs.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

int main(int argc, char** argv) {
    using namespace kelvara;
    using Clock = std::chrono::steady_clock;
    int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    double megabytes = argc > 2 ? std::atof(argv[2]) : 2.0;
    if (runs < 1 || megabytes <= 0) {
        std::fprintf(stderr, "usage: %s [runs] [state-file-MB]\n", argv[0]);
        return 2;
    }

    test::TempDir home, root;
    Environment env = test::mac_test_env(home.path(), root.path());
    std::string state = test::claude_state_json(static_cast<std::size_t>(megabytes * 1024 * 1024));
    test::write_file(home / ".claude/settings.json", test::claude_settings_json());
    test::write_file(home / ".claude.json", state);
    const std::vector<std::string> models{
        "claude-sonnet-4-5", "claude-opus-4-1", "gpt-5",
        "kimi-k2:0905",      "glm-4.6",         "qwen3-coder-plus"};

    // Wall time, and the process's CPU time (which a busy machine inflates
    // far less than wall time; the difference is mostly waiting for syncs).
    auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    std::vector<double> millis, cpu_millis;
    for (int i = 0; i < runs; ++i) {
        double cpu_start = cpu_now();
        auto start = Clock::now();
        auto result = agents::configure(env, "claude-code", models, "sk-bench-key", 15721, "");
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!result || result->message.find("Onboarding was not updated") != std::string::npos) {
            std::fprintf(stderr, "run %d failed: %s\n", i + 1,
                         result ? result->message.c_str() : result.error().c_str());
            return 1;
        }
        millis.push_back(took);
        cpu_millis.push_back(cpu_now() - cpu_start);
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    std::printf("configure claude-code: %d runs, settings %zu bytes, ~/.claude.json %zu bytes\n",
                runs, test::claude_settings_json().size(), state.size());
    std::printf("  wall: first %.2f ms, median %.2f ms, worst %.2f ms\n", millis.front(),
                median(millis), *std::max_element(millis.begin(), millis.end()));
    std::printf("  cpu:  median %.2f ms, worst %.2f ms\n", median(cpu_millis),
                *std::max_element(cpu_millis.begin(), cpu_millis.end()));
    return 0;
}
