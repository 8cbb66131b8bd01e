#include "support/special_files.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace kelvara::test {

namespace fs = std::filesystem;

const char* special_name(Special kind) {
    switch (kind) {
        case Special::Fifo:
            return "a FIFO";
        case Special::DevZero:
            return "a link to /dev/zero";
        case Special::Socket:
            return "a socket";
    }
    return "?";
}

namespace {

// A socket bound under a short name in the target's folder (a socket
// address holds about a hundred bytes, less than some test paths), then
// moved to the target.
void make_socket(const fs::path& path) {
    fs::path parent = path.parent_path();
    fs::path cwd = fs::current_path();
    fs::current_path(parent);
    const char* short_name = ".s";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, short_name);
    int bound = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (fd >= 0) ::close(fd);
    fs::current_path(cwd);
    if (bound != 0) throw std::runtime_error("cannot bind a socket in " + parent.string());
    fs::rename(parent / short_name, path);
}

}  // namespace

void make_special(const fs::path& path, Special kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Special::Fifo:
            if (::mkfifo(path.c_str(), 0600) != 0)
                throw std::runtime_error("mkfifo failed: " + path.string());
            break;
        case Special::DevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Special::Socket:
            make_socket(path);
            break;
    }
}

void answers_within(int seconds, const std::string& what, const std::function<void()>& call) {
    std::promise<void> done;
    std::future<void> answered = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    if (answered.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not answer within %d s\n", what.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
}

}  // namespace kelvara::test
