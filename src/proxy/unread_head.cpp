#include "proxy/unread_head.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

namespace kelvara::proxy {

bool head_end_unread(int fd, std::string_view buffered, std::size_t head_limit) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return false;
    if (buffered.size() >= head_limit) return false;
    std::size_t wanted = std::min(static_cast<std::size_t>(waiting), head_limit - buffered.size());
    // The end may begin in the bytes already read: their last three go
    // first. One per thread, reused.
    thread_local std::string scratch;
    std::string_view tail =
        buffered.substr(buffered.size() - std::min<std::size_t>(3, buffered.size()));
    scratch.assign(tail);
    scratch.resize(tail.size() + wanted);
    ssize_t n = ::recv(fd, scratch.data() + tail.size(), wanted, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    scratch.resize(tail.size() + static_cast<std::size_t>(n));
    return scratch.find("\r\n\r\n") != std::string::npos;
}

}  // namespace kelvara::proxy
