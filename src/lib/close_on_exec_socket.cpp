#include "lib/close_on_exec_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvara {
namespace {

// Called from C by libcurl: nothing is thrown. A failure answers
// CURL_SOCKET_BAD, which libcurl reports as a failed connect.
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) noexcept {
#ifdef SOCK_CLOEXEC
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
    int fd = ::socket(address->family, address->socktype, address->protocol);
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        fd = -1;
    }
#endif
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

CURLcode use_close_on_exec_sockets(CURL* handle) {
    return curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec);
}

}  // namespace kelvara
