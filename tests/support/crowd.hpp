// Callers without the gateway token that hold connections open: each sends
// an opening (the start of a request head, or a whole head and most of a
// large body) and then nothing more, and a connection the server closes is
// opened again at once, as a local process trying to crowd others out would.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::test {

class Crowd {
public:
    // Starts holding `connections` connections to 127.0.0.1:port. Each sends
    // `opening`, then `body_bytes` bytes of 'x' as fast as the server reads
    // them, and then stays silent.
    Crowd(std::uint16_t port, std::size_t connections, std::string opening,
          std::size_t body_bytes = 0);
    ~Crowd();  // closes every connection
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connections open now, and how many times the server closed one.
    std::size_t held() const { return held_.load(); }
    std::size_t closed_by_server() const { return closed_.load(); }
    // Waits until `n` connections are open at once (or 10 s pass).
    bool wait_held(std::size_t n) const;

    // A head that stops part-way, as the idle connections send it.
    static std::string partial_head();
    // A whole POST head announcing `length` bytes of body, without a token.
    static std::string body_head(std::size_t length);

private:
    void run();

    struct Slot {
        int fd = -1;
        std::size_t sent = 0;  // bytes of opening and body sent
    };

    std::uint16_t port_;
    std::string opening_;
    std::size_t body_bytes_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> held_{0}, closed_{0};
    std::thread thread_;
};

}  // namespace kelvara::test
