// No program the app starts inherits a socket of the gateway: its listener,
// the callers' connections and its connections to the service are all
// close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "gateway_fixture.hpp"

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;

struct OpenSocket {
    int fd;
    int local_port;
    int peer_port;  // 0 for a listener
    bool close_on_exec;
};

std::vector<OpenSocket> open_tcp_sockets() {
    std::vector<OpenSocket> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            local.sin_family != AF_INET)
            continue;
        size = sizeof peer;
        int peer_port = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0
                            ? ntohs(peer.sin_port)
                            : 0;
        int flags = ::fcntl(fd, F_GETFD);
        found.push_back({fd, ntohs(local.sin_port), peer_port, flags >= 0 && (flags & FD_CLOEXEC)});
    }
    return found;
}

TEST_F(GatewayTest, TheGatewaysSocketsAreCloseOnExec) {
    // A caller connected and waiting, and a connection to the service left
    // in the pool by a call that went through.
    service.on("POST", "/api/v1/messages", Reply::json(200, Json::object()));
    ASSERT_EQ(call("POST", "/v1/messages", "{}").status, 200);
    RawCaller waiting(port);
    ASSERT_TRUE(waiting.send("POST /v1/messages HTTP/1.1\r\n"));
    std::this_thread::sleep_for(200ms);

    int listeners = 0, accepted = 0, upstream = 0;
    std::uint16_t service_port = static_cast<std::uint16_t>(
        std::stoi(service.base_url().substr(service.base_url().rfind(':') + 1)));
    for (const OpenSocket& s : open_tcp_sockets()) {
        const char* kind = nullptr;
        if (s.local_port == port && s.peer_port == 0) {
            kind = "listener";
            ++listeners;
        } else if (s.local_port == port) {
            kind = "accepted connection";
            ++accepted;
        } else if (s.peer_port == service_port) {
            kind = "connection to the service";
            ++upstream;
        }
        if (kind) {
            EXPECT_TRUE(s.close_on_exec) << kind << " on descriptor " << s.fd;
        }
    }
    EXPECT_EQ(listeners, 1);
    EXPECT_GE(accepted, 1);
    EXPECT_GE(upstream, 1);
}

}  // namespace
}  // namespace kelvara::test
