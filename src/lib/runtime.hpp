// The one shared async runtime: a few io threads, each running an Asio
// io_context of its own (so work on one connection never hops between
// threads), and a separate pool for blocking work.
//
// Created on first use and never destroyed: tasks may still be running when
// the process ends, and nothing waits for them.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "lib/blocking_threads.hpp"

namespace kelvara::runtime {

// The first io thread's io_context: start-up tasks and listeners run here.
boost::asio::io_context& io();

// How many io threads there are: one per CPU this process may run on,
// between 2 and 8.
std::size_t io_thread_count();

// The io threads' contexts in turn, for spreading connections over them.
boost::asio::io_context& next_io();

// The index of the io thread calling, or none on any other thread.
std::optional<std::size_t> current_io_thread();

// Runs f on the blocking threads (detection, launch status, commands that
// wait on the network or on child processes).
void run_on_blocking_threads(std::function<void()> f);

// Runs f as a detached task on the runtime's first io thread.
template <class F>
void spawn(F&& f) {
    boost::asio::post(io(), std::forward<F>(f));
}

// Runs f on the blocking threads.
template <class F>
void spawn_blocking(F&& f) {
    run_on_blocking_threads(std::forward<F>(f));
}

// From a coroutine: runs f with `submit` (which runs a job on some threads)
// and resumes on the coroutine's own executor with its result. f must not
// throw.
template <class Submit, class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking_with(Submit submit, F f) {
    using R = std::invoke_result_t<F>;
    auto home = co_await boost::asio::this_coro::executor;
    auto token = boost::asio::use_awaitable;
    std::optional<R> result =
        co_await boost::asio::async_initiate<decltype(token), void(std::optional<R>)>(
            [&f, &submit, home](auto handler) {
                auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
                submit([job = std::move(f), waiting, home]() mutable {
                    std::optional<R> value(job());
                    boost::asio::post(home, [waiting, value = std::move(value)]() mutable {
                        (*waiting)(std::move(value));
                    });
                });
            },
            token);
    co_return std::move(*result);
}

// From a coroutine: runs f on the blocking threads and resumes on the
// coroutine's own executor with its result. f must not throw.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    co_return co_await run_blocking_with(
        [](std::function<void()> job) { run_on_blocking_threads(std::move(job)); }, std::move(f));
}

// The same on a pool of its own, for work that must not hold up the
// blocking threads (and so the page's commands) when it is slow.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking_on(BlockingThreads& threads, F f) {
    co_return co_await run_blocking_with(
        [&threads](std::function<void()> job) { threads.run(std::move(job)); }, std::move(f));
}

}  // namespace kelvara::runtime
