// The gateway's HTTP/1.1 server on the shared runtime: the listener, the
// serve loop and one session per connection (read a request, check its
// route and size, run its handler, write the answer, read again).
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/result.hpp"
#include "proxy/proxy_state.hpp"

namespace kelvara::proxy {

// The body limit of every route.
inline constexpr std::uint64_t kBodyLimit = std::uint64_t{32} << 20;

// How many callers' connections the gateway serves at once: at most 512, and
// fewer when the open-file limit is low, so that the connections to the
// service and the core's own files always find descriptors.
std::size_t connection_cap();

// "{description} (os error {number})" for a failed system call.
std::string os_error_text(const boost::system::error_code& ec);

// A listener on 127.0.0.1:port, or the system's error text.
Result<boost::asio::ip::tcp::acceptor> bind_listener(std::uint16_t port);

// One connection already accepted: read a request, check its route and
// size, run its handler, write the answer, and again while it is kept alive.
// A caller the access check refuses gets that one answer, and the
// connection closes. Completes once the connection is shut down. Served this way, the
// connection is not counted against the cap (see spawn_serve_gateway).
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const ProxyState> state);

// Called once, with the system's error text, if serving ends.
using StopHandler = std::function<void(const std::string& error)>;

// Tests only: when set (before the gateway starts), called for every
// accepted connection before it is served.
std::function<void()>& accept_hook();

// Tests only: when set, called on a connection's own thread with its socket
// just before an answer to a caller not let in is written (a refusal, or an
// answer of the server's own), to see what the connection holds then.
using AnswerProbe = void (*)(int socket);
std::atomic<AnswerProbe>& not_let_in_answer_probe();

// Spawns the serve task detached on the runtime. It accepts for the rest of
// the process, retrying errors that pass (out of descriptors, an aborted
// connection); any other error, or an exception, ends it and calls on_stop.
// At the connection cap a new connection is served only once another has
// really been closed to make room: first one that is ending after its
// answer, then one whose caller has not been let in by the access check,
// then a kept-alive one of a caller who was; each time the one silent
// longest (see connection_table.hpp). While every connection serves a caller
// who was let in, new connections wait in the listen queue.
void spawn_serve_gateway(boost::asio::ip::tcp::acceptor listener,
                         std::shared_ptr<const ProxyState> state, StopHandler on_stop);

}  // namespace kelvara::proxy
