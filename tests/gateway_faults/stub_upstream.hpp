// The service the gateway talks to in the fault runs: a plain TCP server on
// 127.0.0.1 that answers each request with the stream its plan describes
// (found by the request's model name), event by event as HTTP chunks, and
// breaks off where the plan says: a reset (SO_LINGER 0, then close) or a plain
// close. A connection whose stream completed is kept alive for the next
// request and closed once it has been idle for a short while, as services
// do, so the gateway's pool has nothing to hold on to after the load.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "gateway_faults/stream_plan.hpp"

namespace kelvara::test::gateway_faults {

class StubUpstream {
public:
    explicit StubUpstream(std::chrono::milliseconds idle_close);
    ~StubUpstream();  // closes every connection and waits for their threads
    StubUpstream(const StubUpstream&) = delete;
    StubUpstream& operator=(const StubUpstream&) = delete;

    std::string base_url() const;
    void add(const StreamPlan& plan);

    // What it did: streams broken off by a reset or a close, and connections.
    std::size_t resets() const { return resets_.load(); }
    std::size_t closes() const { return closes_.load(); }
    std::size_t connections() const { return connections_.load(); }

private:
    void accept_loop();
    void serve(int fd);
    // Sends a stream; false when the connection is over (a fault or a write failure).
    bool answer(int fd, const StreamPlan& plan);
    bool send_all(int fd, const char* data, std::size_t size);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::chrono::milliseconds idle_close_;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable all_done_;
    std::map<std::string, StreamPlan> plans_;
    std::size_t serving_ = 0;

    std::atomic<std::size_t> resets_{0}, closes_{0}, connections_{0};
};

}  // namespace kelvara::test::gateway_faults
