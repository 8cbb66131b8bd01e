#include "proxy/transfer_threads.hpp"

#include <chrono>
#include <thread>

namespace kelvara::proxy {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(60);

}  // namespace

void TransferThreads::run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return;
    }
    lock.unlock();
    try {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (...) {
        lock.lock();
        jobs_.pop_back();
        throw;
    }
}

void TransferThreads::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_;
            bool woken = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
            --idle_;
            if (!woken) return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace kelvara::proxy
