// Sockets the gateway opens are close-on-exec from the start, so that no
// program the app starts ever holds one: the sockets asio opens or accepts
// itself are not.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>

namespace kelvara::proxy {

// Opens `socket` (a TCP socket or acceptor, closed now) for `protocol`.
template <class Socket>
boost::system::error_code open_close_on_exec(Socket& socket, const boost::asio::ip::tcp& protocol) {
    int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {errno, boost::system::system_category()};
    boost::system::error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
    return ec;
}

}  // namespace kelvara::proxy
