// The threads that run upstream transfers: one per running transfer, so a
// long stream never waits for another, and kept for a while when idle so
// that short requests do not pay for a new thread each time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvara::proxy {

class TransferThreads : public std::enable_shared_from_this<TransferThreads> {
public:
    // Runs job on an idle thread, or on a new one when none is idle.
    // Throws std::system_error when no thread can be created. Threads keep
    // the object alive while they wait.
    void run(std::function<void()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
};

}  // namespace kelvara::proxy
