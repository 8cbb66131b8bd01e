#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara {
namespace {

constexpr std::string_view kPresentRequest = "present\n";
constexpr std::string_view kPresentedAnswer = "presented\n";
// How long either side waits for the other's next bytes before giving up on
// the connection.
constexpr int kExchangeLimitMs = 1000;
// How often a start asks again a holder that has not answered yet.
constexpr std::chrono::milliseconds kAskAgainAfter{20};

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The socket's address. A long folder path does not fit a socket address;
// the folder is then reached through this process's descriptor for it.
bool socket_address(const std::filesystem::path& dir, int dir_fd, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string path = (dir / kInstanceSocketName).string();
    if (path.size() >= sizeof address.sun_path) {
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kInstanceSocketName;
        if (path.size() >= sizeof address.sun_path) return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

void set_exchange_limit(int fd) {
    timeval limit{kExchangeLimitMs / 1000, (kExchangeLimitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool peer_is_us(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer_may_ask(peer.uid, ::geteuid());
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Reads one line of at most `most` bytes, newline included; empty when the
// other side sent something else, closed or went quiet.
std::string read_line(int fd, std::size_t most) {
    std::string line;
    char c = 0;
    while (line.size() < most) {
        ssize_t got = ::recv(fd, &c, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        line.push_back(c);
        if (c == '\n') return line;
    }
    return {};
}

// Asks the process listening in `dir` to present its window; true once it
// said it did.
bool ask_to_present(const std::filesystem::path& dir, int dir_fd) {
    sockaddr_un address{};
    if (!socket_address(dir, dir_fd, address)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    set_exchange_limit(fd.get());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // Only our own copy is told anything.
    if (!peer_is_us(fd.get())) return false;
    if (!write_all(fd.get(), kPresentRequest)) return false;
    return read_line(fd.get(), kPresentedAnswer.size()) == kPresentedAnswer;
}

// Clears the socket's name in the folder `dir_fd`, whose lock this process
// holds, of what an earlier copy or anything else left there: a file, a
// socket or a link (the name only: a link is never followed), or an empty
// folder. What belongs to another user, or a folder with something in it,
// stays where it is.
Status clear_socket_name(int dir_fd) {
    struct stat info {};
    if (::fstatat(dir_fd, kInstanceSocketName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return err("inspect failed: " + os_error(errno));
    }
    if (info.st_uid != ::geteuid()) return err("it belongs to another user");
    const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(dir_fd, kInstanceSocketName, flags) != 0 && errno != ENOENT) {
        return err("remove failed: " + os_error(errno));
    }
    return {};
}

// Listens in `dir`, whose lock this process holds. A copy that cannot listen
// would leave every later start waiting for an answer that never comes, so
// that is an error naming the socket's path.
Result<int> listen_in(const std::filesystem::path& dir, int dir_fd) {
    const std::filesystem::path path = dir / kInstanceSocketName;
    auto failed = [&](const std::string& why) -> Error {
        return err("cannot listen at " + display_path(path) + ": " + why);
    };
    sockaddr_un address{};
    if (!socket_address(dir, dir_fd, address)) return failed("the path is too long");
    if (Status cleared = clear_socket_name(dir_fd); !cleared) return failed(cleared.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return failed(os_error(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::fchmodat(dir_fd, kInstanceSocketName, 0600, 0) != 0 || ::listen(fd.get(), 16) != 0) {
        return failed(os_error(errno));
    }
    return fd.release();
}

void answer(int fd, const std::function<bool()>& present) {
    if (!peer_is_us(fd)) return;
    set_exchange_limit(fd);
    if (read_line(fd, kPresentRequest.size()) != kPresentRequest) return;
    if (present()) write_all(fd, kPresentedAnswer);
}

}  // namespace

bool peer_may_ask(uid_t peer, uid_t self) {
    return peer == self;
}

InstanceClaim::InstanceClaim(int lock_fd, int listen_fd, std::filesystem::path dir)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), dir_(std::move(dir)) {}

InstanceClaim::~InstanceClaim() {
    if (listen_fd_ >= 0) {
        // Wakes the server from accept().
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        ::close(listen_fd_);
        std::error_code ignored;
        std::filesystem::remove(dir_ / kInstanceSocketName, ignored);
    }
    ::close(lock_fd_);
}

void InstanceClaim::serve(std::function<bool()> present) {
    if (listen_fd_ < 0 || server_.joinable()) return;
    server_ = std::thread([fd = listen_fd_, present = std::move(present)] {
        for (;;) {
            int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            answer(connection, present);
            ::close(connection);
        }
    });
}

Result<InstanceStart> claim_or_present(const std::filesystem::path& dir,
                                       std::chrono::milliseconds limit) {
    Fd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return err("open " + dir.string() + " failed: " + os_error(errno));
    Fd lock(
        ::openat(dir_fd.get(), kInstanceLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        return err("open " + (dir / kInstanceLockName).string() + " failed: " + os_error(errno));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            // Ours now; the lock goes with the descriptor if it cannot listen.
            Result<int> listening = listen_in(dir, dir_fd.get());
            if (!listening) return err(listening.error());
            return InstanceStart{std::make_unique<InstanceClaim>(lock.release(), *listening, dir)};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return err("lock " + (dir / kInstanceLockName).string() +
                       " failed: " + os_error(errno));
        }
        // Another copy holds it: it presents its window, or it is starting
        // and listens in a moment, or it is ending and lets go soon.
        if (ask_to_present(dir, dir_fd.get())) return InstanceStart{nullptr};
        if (std::chrono::steady_clock::now() >= deadline) {
            return err("the running copy of the application does not answer");
        }
        std::this_thread::sleep_for(kAskAgainAfter);
    }
}

}  // namespace kelvara
