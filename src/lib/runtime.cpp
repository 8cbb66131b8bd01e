#include "lib/runtime.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace kelvara::runtime {
namespace {

struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        io.get_executor()};
    boost::asio::thread_pool blocking{64};

    Runtime() {
        unsigned workers = std::max(4u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < workers; ++i) {
            std::thread([this] {
                for (;;) {
                    try {
                        io.run();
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

boost::asio::io_context& io() { return instance().io; }
boost::asio::thread_pool& blocking_pool() { return instance().blocking; }

}  // namespace kelvara::runtime
