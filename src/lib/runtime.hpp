// The one shared async runtime: an Asio io_context run by a fixed set of
// worker threads, and a separate pool for blocking work.
//
// Created on first use and never destroyed: tasks may still be running when
// the process ends, and nothing waits for them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <utility>

namespace kelvara::runtime {

// The io_context the gateway and all task-mode commands run on.
boost::asio::io_context& io();

// The pool for blocking probes (detection, launch status).
boost::asio::thread_pool& blocking_pool();

// Runs f as a detached task on the runtime's worker threads.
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
