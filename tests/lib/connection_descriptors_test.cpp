// The connections libcurl opens for the service client and for downloads
// are close-on-exec from the start: a program started while a request is
// under way never holds one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>

#include "auth/service_client.hpp"
#include "support/fake_service.hpp"
#include "update/download.hpp"

namespace kelvara {
namespace {

struct Connections {
    int count = 0;        // this process's connections to the port
    int inheritable = 0;  // those of them without close-on-exec
};

Connections connections_to(std::uint16_t port) {
    Connections found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        ++found.count;
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++found.inheritable;
    }
    return found;
}

TEST(ConnectionDescriptors, ServiceAndDownloadConnectionsAreCloseOnExec) {
    test::FakeService service(false);
    // Looked at while the request is being answered: the client's
    // connection is open then.
    Connections seen;
    service.on("GET", "/look", [&](const test::Request&) {
        seen = connections_to(service.port());
        return test::Reply::text(200, "ok");
    });
    const std::string url = service.base_url() + "/look";
    struct Client {
        const char* what;
        std::function<void()> send;
    };
    const Client clients[] = {
        {"service client",
         [&] {
             auto client = auth::ServiceClient::create();
             ASSERT_TRUE(client);
             EXPECT_TRUE(client->send({"GET", url, std::nullopt, std::nullopt}));
         }},
        {"download",
         [&] {
             update::FetchOptions options;
             options.total_timeout = std::chrono::seconds(60);
             EXPECT_EQ(update::fetch_text(url, options, 1024).status, 200);
         }},
    };
    for (const Client& client : clients) {
        seen = {};
        client.send();
        EXPECT_GE(seen.count, 1) << client.what;
        EXPECT_EQ(seen.inheritable, 0) << client.what;
    }
}

}  // namespace
}  // namespace kelvara
