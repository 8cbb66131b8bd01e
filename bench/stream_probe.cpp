// A small HTTP/1.1 client for the gateway benchmarks (run by hand): sends
// the same POST `count` times on each of `clients` connections at once and
// reports the median time to the first body byte, the median time to the
// whole answer, the body bytes of one answer and MB/s over all of them.
//
//   bench_stream_probe PORT PATH TOKEN BODY [count] [clients]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double first_us = 0;
    double total_us = 0;
    std::size_t bytes = 0;  // everything after the head, chunk framing included
    bool ok = false;
};

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One exchange on a fresh connection ("Connection: close": the answer ends
// when the server closes).
Sample exchange(int port, const std::string& request) {
    Sample s;
    int fd = connect_to(port);
    auto started = Clock::now();
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return s;
    }
    static thread_local std::vector<char> buffer(1 << 20);
    std::string head;
    bool in_body = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        std::size_t from = 0;
        if (!in_body) {
            head.append(buffer.data(), static_cast<std::size_t>(n));
            std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            in_body = true;
            std::size_t body_in_head = head.size() - end - 4;
            from = static_cast<std::size_t>(n) - body_in_head;
        }
        std::size_t got = static_cast<std::size_t>(n) - from;
        if (got > 0 && s.bytes == 0)
            s.first_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
        s.bytes += got;
    }
    s.total_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    s.ok = in_body && head.starts_with("HTTP/1.1 200");
    ::close(fd);
    return s;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PORT PATH TOKEN BODY [count] [clients]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    std::string path = argv[2], token = argv[3], body = argv[4];
    int count = argc > 5 ? std::atoi(argv[5]) : 1;
    int clients = argc > 6 ? std::atoi(argv[6]) : 1;
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    std::mutex mutex;
    std::vector<Sample> samples;
    auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int i = 0; i < count; ++i) {
                Sample s = exchange(port, request);
                std::lock_guard lock(mutex);
                samples.push_back(s);
            }
        });
    }
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> first, total;
    std::size_t bytes = 0, failed = 0;
    for (const Sample& s : samples) {
        if (!s.ok) ++failed;
        first.push_back(s.first_us);
        total.push_back(s.total_us);
        bytes += s.bytes;
    }
    std::printf("first_us=%.0f total_us=%.0f bytes=%zu mb_per_s=%.1f failed=%zu\n", median(first),
                median(total), samples.empty() ? 0 : samples.front().bytes, bytes / seconds / 1e6,
                failed);
    return failed ? 1 : 0;
}
