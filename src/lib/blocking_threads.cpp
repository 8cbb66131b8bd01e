#include "lib/blocking_threads.hpp"

#include <chrono>
#include <thread>

namespace kelvara::runtime {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(60);

}  // namespace

void BlockingThreads::run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_ >= limit_) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    try {
        // The object is never destroyed (the runtime leaks it on purpose).
        std::thread([this] { work(); }).detach();
    } catch (...) {
        lock.lock();
        --threads_;
        if (threads_ == 0) {
            // Nothing can run it; run it here rather than lose it.
            std::function<void()> own = std::move(jobs_.back());
            jobs_.pop_back();
            lock.unlock();
            own();
        }
    }
}

std::size_t BlockingThreads::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingThreads::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_;
            bool woken = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
            --idle_;
            if (!woken) {
                --threads_;
                return;
            }
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job that throws must not end the thread.
        }
        lock.lock();
    }
}

}  // namespace kelvara::runtime
