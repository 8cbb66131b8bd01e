// Pipe<T>: a bounded Asio concurrent channel between one sender and one
// receiver, where the receiver may walk away at any time.
//
// A send waits while the channel is full (back-pressure to whatever feeds
// the sender) and fails once the receiver has abandoned the pipe. A plain
// channel close would leave a blocked send waiting for ever, so abandoning
// cancels the waiting send instead, and a waiting sender re-checks the flag
// at least once a second.
#pragma once

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>

namespace kelvara::proxy {

template <class T>
class Pipe {
public:
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

    Pipe(const boost::asio::any_io_executor& executor, std::size_t capacity)
        : channel_(executor, capacity) {}

    // From a coroutine: false when the receiver is gone.
    boost::asio::awaitable<bool> send(T value) {
        using namespace boost::asio::experimental::awaitable_operators;
        for (;;) {
            if (abandoned_.load()) co_return false;
            if (channel_.try_send(boost::system::error_code{}, std::move(value))) co_return true;
            boost::asio::steady_timer recheck(co_await boost::asio::this_coro::executor, kRecheck);
            auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
            auto outcome =
                co_await (channel_.async_send(boost::system::error_code{}, value, token) ||
                          recheck.async_wait(token));
            if (outcome.index() == 0) co_return !std::get<0>(std::get<0>(outcome));
            // The wait timed out: look at the flag again and retry.
        }
    }

    // The next value; none only when the wait was cancelled.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto [ec, value] =
            co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }

    // A value that is already waiting, without suspending.
    std::optional<T> try_receive() {
        std::optional<T> out;
        channel_.try_receive([&](boost::system::error_code ec, T value) {
            if (!ec) out = std::move(value);
        });
        return out;
    }

    // Called by the receiver when it stops reading: every send fails from now on.
    void abandon() {
        abandoned_.store(true);
        channel_.cancel();
    }

    bool abandoned() const { return abandoned_.load(); }

private:
    static constexpr std::chrono::seconds kRecheck{1};
    Channel channel_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace kelvara::proxy
