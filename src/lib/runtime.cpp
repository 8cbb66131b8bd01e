#include "lib/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <deque>
#include <thread>

#include "lib/blocking_threads.hpp"

namespace kelvara::runtime {
namespace {

constexpr std::size_t kBlockingThreads = 64;

thread_local std::optional<std::size_t> t_io_index;

std::size_t cpus_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

struct IoThread {
    boost::asio::io_context io{1};  // run by exactly one thread
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        io.get_executor()};
};

struct Runtime {
    std::deque<IoThread> threads;
    std::atomic<std::size_t> next{0};
    BlockingThreads blocking{kBlockingThreads};

    Runtime() {
        std::size_t count = std::clamp<std::size_t>(cpus_available(), 2, 8);
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back();
        for (std::size_t i = 0; i < count; ++i) {
            std::thread([this, i] {
                t_io_index = i;
                for (;;) {
                    try {
                        threads[i].io.run();
                        return;
                    } catch (...) {
                        // A handler that throws must not take the runtime down.
                    }
                }
            }).detach();
        }
    }
};

Runtime& instance() {
    // Leaked on purpose: the runtime outlives every static destructor.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace

boost::asio::io_context& io() {
    return instance().threads.front().io;
}

std::size_t io_thread_count() {
    return instance().threads.size();
}

boost::asio::io_context& next_io() {
    Runtime& runtime = instance();
    std::size_t i = runtime.next.fetch_add(1, std::memory_order_relaxed) % runtime.threads.size();
    return runtime.threads[i].io;
}

std::optional<std::size_t> current_io_thread() {
    return t_io_index;
}

void run_on_blocking_threads(std::function<void()> f) {
    instance().blocking.run(std::move(f));
}

}  // namespace kelvara::runtime
