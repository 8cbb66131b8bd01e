// What a connection holds while a caller not let in is answered: nothing of
// its request. The answer may wait to be written (behind the answers of many
// other callers on the same io thread, or for a caller that reads slowly);
// a head kept until then is held by every connection in that wait, and a
// crowd sending heads of many fields piled them up by the hundred.
//
// The gateway's probe reports the moment an answer to a caller not let in
// is about to be written; the heap in use then is compared between a small
// head and a 60 KiB head of 900 fields, the same request otherwise.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "gateway_fixture.hpp"
#include "lib/runtime.hpp"
#include "proxy/server.hpp"
#include "support/crowd.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELVARA_REFUSED_HEAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARA_REFUSED_HEAD_ASAN 1
#endif
#endif

#ifdef KELVARA_REFUSED_HEAD_ASAN
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargeHeadBytes = 60 * 1024;
constexpr std::size_t kLargeHeadFields = 900;

// The bytes this process's allocator has handed out and not taken back.
std::size_t heap_in_use() {
#ifdef KELVARA_REFUSED_HEAD_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The port of the caller being watched, and the heap in use when the
// gateway was about to answer it.
std::atomic<int> watched_port{0};
std::atomic<bool> probed{false};
std::atomic<std::size_t> heap_at_answer{0};

void record_answer(int socket) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
    if (ntohs(peer.sin_port) != watched_port.load()) return;
    heap_at_answer = heap_in_use();
    probed = true;
}

class ProbeSet {
public:
    ProbeSet() { proxy::not_let_in_answer_probe() = &record_answer; }
    ~ProbeSet() { proxy::not_let_in_answer_probe() = nullptr; }
    ProbeSet(const ProbeSet&) = delete;
    ProbeSet& operator=(const ProbeSet&) = delete;
};

int local_port(int fd) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return 0;
    return ntohs(own.sin_port);
}

// The answer's status line, read within 10 s ("" when none came).
std::string status_line(int fd) {
    std::string got;
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && got.find("\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char block[4096];
        ssize_t n = ::recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) got.append(block, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("\r\n"));
}

// Sends `head` on a connection of its own and gives the heap in use at the
// moment its answer was about to be written, or none when no answer with
// `status` came.
std::optional<std::size_t> heap_when_answered(std::uint16_t port, const std::string& head,
                                              const std::string& status) {
    RawCaller caller(port);
    if (!caller.connected()) return std::nullopt;
    probed = false;
    watched_port = local_port(caller.fd());
    if (!caller.send(head)) return std::nullopt;
    std::string line = status_line(caller.fd());
    watched_port = 0;
    if (line.rfind("HTTP/1.1 " + status, 0) != 0 || !probed) {
        ADD_FAILURE() << "answered \"" << line << "\", probed: " << probed.load();
        return std::nullopt;
    }
    return heap_at_answer.load();
}

TEST_F(GatewayTest, ACallerNotLetInIsAnsweredWithNothingOfItsHeadHeld) {
    struct Case {
        const char* what;
        std::string start;  // the request line and its own fields
        const char* status;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const Case cases[] = {
        {"refused on its head, its chunked body unread",
         "POST /v1/messages HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n", "401"},
        {"refused by the handler, without a body", "GET /v1/models HTTP/1.1\r\n" + host, "401"},
        {"a route that does not exist, kept alive", "GET /nowhere HTTP/1.1\r\n" + host, "404"},
        {"a transfer coding that is not read",
         "POST /v1/messages HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n", "501"},
    };
    ProbeSet probe;
    // Whatever a first answer sets up once, on each io thread (the credential
    // snapshot, the thread's caches of coroutine frames), is there before
    // anything is measured: every thread takes two large heads first.
    const std::string first = Crowd::padded_head(cases[0].start, kLargeHeadBytes, kLargeHeadFields);
    for (std::size_t i = 0; i < 2 * runtime::io_thread_count(); ++i) {
        ASSERT_TRUE(heap_when_answered(port, first, cases[0].status));
    }
    for (const Case& c : cases) {
        // The least of a few tries: another thread's allocation between the
        // two figures only ever adds to one try.
        // Both heads are made first and kept to the end: the caller's own
        // copies count the same in both figures.
        const std::string small_head = c.start + "\r\n";
        const std::string large_head =
            Crowd::padded_head(c.start, kLargeHeadBytes, kLargeHeadFields);
        std::optional<long long> least;
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto small = heap_when_answered(port, small_head, c.status);
            auto large = heap_when_answered(port, large_head, c.status);
            ASSERT_TRUE(small && large) << c.what;
            long long added = static_cast<long long>(*large) - static_cast<long long>(*small);
            least = least ? std::min(*least, added) : added;
        }
        std::printf("answer to a caller not let in, %s: %lld bytes more held for a %zu-byte head\n",
                    c.what, *least, kLargeHeadBytes);
        // The parsed head alone is more than the head's own size; a quarter
        // of it leaves room for whatever the allocator keeps at hand.
        EXPECT_LT(*least, static_cast<long long>(kLargeHeadBytes / 4)) << c.what;
    }
}

}  // namespace
}  // namespace kelvara::test
