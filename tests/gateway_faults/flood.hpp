// Callers without the gateway token that keep sending: each connection sends
// an opening and then the same filler again and again, up to a number of
// bytes, and then stays silent. A connection the server closes is opened
// again at once. Used for lines that never end (a chunk-size line with an
// endless extension, a trailer section without an end) and for pipelined
// requests whose answers are never read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::test::gateway_faults {

struct FloodPlan {
    std::string opening;      // sent first on each connection
    std::string filler;       // then sent again and again
    std::uint64_t bytes = 0;  // until this many went on one connection
    // Whether answers are read. A connection that reads them takes the
    // first one as the end (closes and opens again); one that does not
    // read notices only the server's close or reset.
    bool reads = true;
    int receive_buffer = 0;  // SO_RCVBUF of each connection when > 0
    int segment_size = 0;    // TCP_MAXSEG of each connection when > 0
};

class Flood {
public:
    Flood(std::uint16_t port, std::size_t connections, FloodPlan plan);
    ~Flood();  // closes every connection
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Connections open now, and how many times the server closed one.
    std::size_t held() const { return held_.load(); }
    std::size_t closed_by_server() const { return closed_.load(); }
    // Bytes sent on all connections together.
    std::uint64_t sent() const { return sent_.load(); }
    // Waits until `n` connections are open at once (or 10 s pass).
    bool wait_held(std::size_t n) const;
    // "N bytes sent; answers: 400 x3, 431 x1" (statuses of the answers read).
    std::string text() const;

private:
    void run();
    int open_connection() const;

    struct Slot {
        int fd = -1;
        std::uint64_t sent = 0;
    };

    std::uint16_t port_;
    FloodPlan plan_;
    std::string block_;  // the filler repeated to a block of at least 64 KiB
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> held_{0}, closed_{0};
    std::atomic<std::uint64_t> sent_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> answers_;
    std::thread thread_;
};

}  // namespace kelvara::test::gateway_faults
