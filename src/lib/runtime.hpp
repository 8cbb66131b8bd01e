// The one shared async runtime: a few io threads, each running an Asio
// io_context of its own (so work on one connection never hops between
// threads), and a separate pool for blocking work.
//
// Created on first use and never destroyed: tasks may still be running when
// the process ends, and nothing waits for them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <optional>
#include <utility>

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

// The pool for blocking probes (detection, launch status).
boost::asio::thread_pool& blocking_pool();

// Runs f as a detached task on the runtime's first io thread.
template <class F>
void spawn(F&& f) {
    boost::asio::post(io(), std::forward<F>(f));
}

// Runs f on the blocking pool.
template <class F>
void spawn_blocking(F&& f) {
    boost::asio::post(blocking_pool(), std::forward<F>(f));
}

}  // namespace kelvara::runtime
