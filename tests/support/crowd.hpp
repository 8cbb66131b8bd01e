// Callers without the gateway token that hold connections open: each sends
// an opening (the start of a request head, or a whole head and most of a
// large body), then a filler again and again up to a number of bytes (or
// for a while), and then nothing more, or a small piece now and then. A
// connection the server closes is opened again at once, as a local process
// trying to crowd others out would. The filler serves bodies, lines that
// never end (a chunk-size line with an endless extension, a trailer section
// without an end) and pipelined requests, whose answers are read or not; the
// pieces now and then serve requests sent every few seconds and bodies that
// trickle in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::test {

// Connects `fd` to 127.0.0.1:`port`; a non-blocking socket may still be
// connecting. False when the connect failed (the socket is left open).
bool connect_loopback(int fd, std::uint16_t port);

struct CrowdPlan {
    std::string opening;      // sent first on each connection
    std::string filler;       // then sent again and again
    std::uint64_t bytes = 0;  // until this many went on one connection
    // Whether answers are read. A connection that reads them takes the
    // first one as the end (closes and opens again); one that does not
    // read notices only the server's close or reset.
    bool reads = true;
    int receive_buffer = 0;  // SO_RCVBUF of each connection when > 0
    int segment_size = 0;    // TCP_MAXSEG of each connection when > 0
    // With `reads`: every answer is read and counted, and the connection
    // ends only when the server closes it.
    bool keeps_reading = false;
    // The filler goes out only during this long from the crowd's start (0:
    // as long as it takes), and always stops between two fillers.
    std::chrono::milliseconds fill_for{0};
    // Once a connection's filler is done, this goes out on it every
    // `trickle_every` (the connections spread over that time), when set.
    std::string trickle{};
    std::chrono::milliseconds trickle_every{0};
};

class Crowd {
public:
    Crowd(std::uint16_t port, std::size_t connections, CrowdPlan plan);
    // Each connection sends `opening`, then `body_bytes` bytes of 'x' as fast
    // as the server reads them, and then stays silent.
    Crowd(std::uint16_t port, std::size_t connections, std::string opening,
          std::size_t body_bytes = 0);
    ~Crowd();  // closes every connection
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connections open now, and how many times the server closed one.
    std::size_t held() const { return held_.load(); }
    std::size_t closed_by_server() const { return closed_.load(); }
    // Bytes sent on all connections together.
    std::uint64_t sent() const { return sent_.load(); }
    // Waits until `n` connections are open at once (or 10 s pass).
    bool wait_held(std::size_t n) const;
    // "N MiB sent; answers: 400 x3, 431 x1" (statuses of the answers read).
    std::string text() const;

    // A head that stops part-way, as the idle connections send it.
    static std::string partial_head();
    // A whole POST head announcing `length` bytes of body, without a token.
    static std::string body_head(std::size_t length);
    // A request head of `bytes` bytes: `start` (the request line and its
    // first fields) and `fields` padding fields of about equal length, then
    // the end.
    static std::string padded_head(const std::string& start, std::size_t bytes, std::size_t fields);

private:
    void run();
    int open_connection() const;

    using Clock = std::chrono::steady_clock;

    struct Slot {
        int fd = -1;
        std::uint64_t sent = 0;
        bool filled = false;             // the opening and the filler are done
        Clock::time_point next_trickle;  // when the next trickle is due
        std::size_t trickle_sent = 0;    // bytes of the trickle under way sent
        std::string carry;               // the end of the last read, for counting answers
    };

    // Sends on slot `i` what is due now (the opening, the filler while
    // `filling_time`, a trickle); false once the connection failed.
    bool send_due(std::size_t i, Clock::time_point now, bool filling_time);
    // Reads what came; false once the server closed the connection.
    bool read_answers(Slot& slot);
    void count_answer(const std::string& status);

    std::uint16_t port_;
    CrowdPlan plan_;
    std::string block_;  // the filler repeated to a block of at least 64 KiB
    std::vector<Slot> slots_;
    Clock::time_point started_ = Clock::now();
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> held_{0}, closed_{0};
    std::atomic<std::uint64_t> sent_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> answers_;
    std::thread thread_;
};

}  // namespace kelvara::test
