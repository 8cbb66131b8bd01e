// The threads that run blocking work: created when a job finds none idle (up
// to a limit; beyond it jobs wait their turn), and ended after a minute
// without work, so an idle process keeps none.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kelvara::runtime {

class BlockingThreads {
public:
    explicit BlockingThreads(std::size_t limit) : limit_(limit) {}

    // Runs job on an idle thread, or on a new one when none is idle and the
    // limit allows. Never throws: when no thread can be created the job waits
    // for a running one.
    void run(std::function<void()> job);

    // Threads alive now.
    std::size_t threads() const;

private:
    void work();

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

}  // namespace kelvara::runtime
