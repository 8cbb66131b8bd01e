// The loopback listener against real sockets: stray requests, silent and
// vanishing peers, heads split or oversized, and the end of the wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/callback_listener.hpp"
#include "auth/callback_page.hpp"
#include "login_test_browser.hpp"

namespace kelvara::login {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_browser::connect_to;
using test_browser::read_to_end;

void send_text(int fd, std::string_view text) {
    ASSERT_TRUE(test_browser::send_text(fd, text));
}

constexpr std::string_view kState = "s_0123456789-abcdefghijklmnopqrs";

// Sends the pieces with a pause between them and returns the answer.
std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                     std::chrono::milliseconds pause = 0ms) {
    int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(pause);
        send_text(fd, pieces[i]);
    }
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

std::string callback_get(std::string_view query) {
    return "GET /callback?" + std::string(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct Waiting {
    CallbackListener listener;
    std::uint16_t port;
    std::future<Result<std::string>> result;
};

Waiting start_waiting(std::chrono::milliseconds wait, std::chrono::milliseconds read_timeout) {
    auto listener = CallbackListener::bind();
    EXPECT_TRUE(listener.ok());
    auto port = listener->port();
    EXPECT_TRUE(port.ok());
    Waiting w{std::move(listener.value()), *port, {}};
    CallbackTimings timings{Clock::now() + wait, read_timeout};
    w.result = std::async(std::launch::async, [&listener = w.listener, timings] {
        return listener.callback_code(kState, timings);
    });
    return w;
}

TEST(LoginListener, StrayAndSilentConnectionsDoNotEndTheWait) {
    auto w = start_waiting(20s, 300ms);
    EXPECT_NE(w.port, 0);

    // The browser's request for a site icon gets the failure page.
    EXPECT_EQ(exchange(w.port, {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"}),
              callback_page(false));
    // Opened and closed without a word: no answer at all.
    int silent = connect_to(w.port);
    ::close(silent);
    // Opened and left silent: no answer once the read time-out passes.
    int idle = connect_to(w.port);
    EXPECT_EQ(read_to_end(idle), "");
    ::close(idle);
    // A browser that resets the connection while its head is being read gets
    // its answer written to a dead socket: no SIGPIPE may end the process.
    int gone = connect_to(w.port);
    send_text(gone, "GET /other HTTP/1.1\r\n");
    std::this_thread::sleep_for(100ms);
    linger reset{1, 0};
    ::setsockopt(gone, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(gone);

    EXPECT_EQ(w.result.wait_for(0ms), std::future_status::timeout);
    // A head split across reads.
    std::string get = callback_get("code=the%2Bcode&state=" + std::string(kState));
    EXPECT_EQ(exchange(w.port, {get.substr(0, 20), get.substr(20)}, 100ms), callback_page(true));
    auto result = w.result.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, "the+code");
}

TEST(LoginListener, CallbackErrorsGetTheFailurePageAndEndTheWait) {
    const std::pair<std::string, std::string> cases[] = {
        {"code=c&state=wrong", "callback state mismatch"},
        {"error=access_denied&state=" + std::string(kState),
         "authorization was not completed: access_denied"},
    };
    for (const auto& [query, message] : cases) {
        auto w = start_waiting(20s, 2s);
        EXPECT_EQ(exchange(w.port, {callback_get(query)}), callback_page(false));
        auto result = w.result.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), message);
    }
}

// Waiting for the blank line would answer only at the read time-out, a
// minute on; an answer at once comes in far less than half of it, however
// busy the machine.
TEST(LoginListener, OversizedHeadIsAnsweredWithoutWaitingForTheBlankLine) {
    auto w = start_waiting(180s, 60s);
    std::string head = "GET /callback?code=c&state=" + std::string(kState) +
                       " HTTP/1.1\r\nX-Filler: " + std::string(20000, 'x');
    auto started = Clock::now();
    int fd = connect_to(w.port);
    send_text(fd, head);
    EXPECT_EQ(read_to_end(fd), callback_page(true));
    ::close(fd);
    EXPECT_LT(Clock::now() - started, 30s);
    EXPECT_EQ(*w.result.get(), "c");
}

// The read time-out, a minute, is far beyond the deadline of the wait: an
// answer before a third of it can only come from the deadline.
TEST(LoginListener, WaitEndsAtTheDeadlineEvenMidRead) {
    auto w = start_waiting(400ms, 60s);
    int fd = connect_to(w.port);
    send_text(fd, "GET /callback?code=c");  // never finished
    auto started = Clock::now();
    auto result = w.result.get();
    EXPECT_LT(Clock::now() - started, 20s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "authorization timed out; please try again");
    ::close(fd);

    // Once closed, a browser that comes later finds no listener.
    w.listener.close();
    EXPECT_EQ(connect_to(w.port), -1);
}

}  // namespace
}  // namespace kelvara::login
