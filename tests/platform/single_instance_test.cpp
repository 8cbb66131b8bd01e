// One copy per user and data folder: the first start claims the folder, a
// later start has the running copy present its window; a lock or socket left
// by a copy that died is no obstacle; the socket does nothing but present,
// and only for the same user.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kLimit = 10s;

struct Folder {
    Folder() { fs::permissions(temp.path(), fs::perms::owner_all); }
    fs::path path() const { return temp.path(); }
    test::TempDir temp;
};

// A claim that counts the present requests it answered.
struct Running {
    explicit Running(const fs::path& dir, bool ending = false) {
        Result<InstanceStart> start = claim_or_present(dir, kLimit);
        EXPECT_TRUE(start) << start.error();
        if (!start) return;
        claim = std::move(start->claim);
        EXPECT_NE(claim, nullptr) << "the folder was free";
        if (claim) {
            claim->serve([this, ending] {
                ++presented;
                return !ending;
            });
        }
    }
    std::atomic<int> presented{0};
    std::unique_ptr<InstanceClaim> claim;  // last: its server goes first
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Connects to the socket in `dir`, sends `request` and returns the answer.
std::string ask_raw(const fs::path& dir, const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (dir / kInstanceSocketName).string();
    std::memcpy(address.sun_path, path.data(), path.size());
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, got);
    } else {
        answer = "connect failed: " + std::string(std::strerror(errno));
    }
    ::close(fd);
    return answer;
}

// Leaves a socket file behind, as a copy that was killed does.
void leave_stale_socket(const fs::path& dir) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (dir / kInstanceSocketName).string();
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(fd, 1);
    ::close(fd);
}

// A copy that claims the folder, answers, and is killed.
void kill_a_running_copy(const fs::path& dir) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto start = claim_or_present(dir, kLimit);
        if (!start || !start->claim) ::_exit(2);
        start->claim->serve([] { return true; });
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(fs::exists(dir / kInstanceLockName));
    ASSERT_TRUE(fs::is_socket(dir / kInstanceSocketName)) << "it left its socket";
}

TEST(SingleInstance, TheFirstStartClaimsTheFolderWithPrivateFiles) {
    Folder folder;
    Running first(folder.path());
    ASSERT_NE(first.claim, nullptr);
    EXPECT_EQ(mode_of(folder.path() / kInstanceLockName) & 0777, 0600u);
    mode_t socket = mode_of(folder.path() / kInstanceSocketName);
    EXPECT_TRUE(S_ISSOCK(socket));
    EXPECT_EQ(socket & 0777, 0600u);
}

TEST(SingleInstance, ALaterStartHasTheRunningCopyPresentAndClaimsNothing) {
    Folder folder;
    Running first(folder.path());
    for (int start = 1; start <= 3; ++start) {
        Result<InstanceStart> later = claim_or_present(folder.path(), kLimit);
        ASSERT_TRUE(later) << later.error();
        EXPECT_EQ(later->claim, nullptr) << "start " << start;
        EXPECT_EQ(first.presented, start) << "presented before the start was told so";
    }
}

// Whatever an earlier copy (or anything else) left at the lock's and the
// socket's names, a start claims the folder at once and listens, and a later
// start reaches it at once. A link is replaced, never followed.
TEST(SingleInstance, WhatStandsAtTheSocketsNameDoesNotStandInTheWay) {
    struct Case {
        const char* left;
        void (*leave)(const fs::path&);
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a lock file and a socket file",
         [](const fs::path& dir) {
             test::write_file(dir / kInstanceLockName, "");
             leave_stale_socket(dir);
         }},
        {"a copy killed while it ran", kill_a_running_copy},
        {"an empty folder",
         [](const fs::path& dir) { fs::create_directory(dir / kInstanceSocketName); }},
        {"a file",
         [](const fs::path& dir) { test::write_file(dir / kInstanceSocketName, "left"); }},
        {"a link to a file elsewhere",
         [](const fs::path& dir) {
             test::write_file(dir / "elsewhere", "kept");
             fs::create_symlink(dir / "elsewhere", dir / kInstanceSocketName);
         }},
        {"a link to a folder elsewhere",
         [](const fs::path& dir) {
             fs::create_directory(dir / "elsewhere");
             fs::create_directory_symlink(dir / "elsewhere", dir / kInstanceSocketName);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        Folder folder;
        c.leave(folder.path());
        auto before = std::chrono::steady_clock::now();
        Running first(folder.path());
        ASSERT_NE(first.claim, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - before, kLimit / 2)
            << "claimed without waiting";
        EXPECT_TRUE(S_ISSOCK(mode_of(folder.path() / kInstanceSocketName)));
        before = std::chrono::steady_clock::now();
        Result<InstanceStart> later = claim_or_present(folder.path(), kLimit);
        ASSERT_TRUE(later) << later.error();
        EXPECT_LT(std::chrono::steady_clock::now() - before, kLimit / 2)
            << "the later start was answered without waiting";
        EXPECT_EQ(later->claim, nullptr);
        EXPECT_EQ(first.presented, 1);
        // What a link pointed to is untouched.
        if (fs::is_regular_file(folder.path() / "elsewhere")) {
            EXPECT_EQ(test::read_file(folder.path() / "elsewhere"), "kept");
        }
        if (fs::is_directory(folder.path() / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(folder.path() / "elsewhere"));
        }
    }
}

// What cannot be replaced safely stays; the start fails, naming the path,
// and holds nothing: a later start claims the folder once it is cleared.
TEST(SingleInstance, AStartThatCannotListenSaysWhereAndHoldsNothing) {
    struct Case {
        const char* what;
        bool needs_root;
        void (*put)(const fs::path& socket);
    };
    const Case cases[] = {
        {"a folder with something in it", false,
         [](const fs::path& socket) {
             fs::create_directory(socket);
             test::write_file(socket / "something", "kept");
         }},
        {"a file of another user", true,
         [](const fs::path& socket) {
             test::write_file(socket, "kept");
             ASSERT_EQ(::lchown(socket.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        Folder folder;
        const fs::path socket = folder.path() / kInstanceSocketName;
        c.put(socket);
        Result<InstanceStart> start = claim_or_present(folder.path(), kLimit);
        ASSERT_FALSE(start);
        EXPECT_TRUE(start.error().starts_with("cannot listen at " + socket.string() + ": "))
            << start.error();
        EXPECT_TRUE(fs::exists(socket)) << "left where it was";

        fs::remove_all(socket);
        Running next(folder.path());
        EXPECT_NE(next.claim, nullptr) << "the failed start let go of the lock";
    }
}

// A program the application started lives on after it: it must not keep the
// lock, or no start could claim the folder until that program ends.
TEST(SingleInstance, AProgramStartedByTheCopyDoesNotKeepTheLock) {
    Folder folder;
    pid_t sleeper = -1;
    {
        Running first(folder.path());
        ASSERT_NE(first.claim, nullptr);
        char sleep[] = "sleep", thirty[] = "30";
        char* argv[] = {sleep, thirty, nullptr};
        ASSERT_EQ(::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, argv, environ), 0);
    }
    Result<InstanceStart> next = claim_or_present(folder.path(), 500ms);
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    ASSERT_TRUE(next) << next.error();
    EXPECT_NE(next->claim, nullptr);
}

TEST(SingleInstance, AHolderThatNeverAnswersIsAnErrorOnceTheLimitHasPassed) {
    Folder folder;
    int held = ::open((folder.path() / kInstanceLockName).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Result<InstanceStart> start = claim_or_present(folder.path(), 300ms);
    ::close(held);
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error(), "the running copy of the application does not answer");
}

// A copy that is ending does not present; the start asks again and claims
// the folder once that copy has let go of it.
TEST(SingleInstance, AStartDuringTheQuitOfTheRunningCopyClaimsTheFolderAfterIt) {
    Folder folder;
    auto ending = std::make_unique<Running>(folder.path(), true);
    std::thread quit([&] {
        while (ending->presented == 0) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(200ms);
        ending.reset();
    });
    Result<InstanceStart> start = claim_or_present(folder.path(), kLimit);
    quit.join();
    ASSERT_TRUE(start) << start.error();
    EXPECT_NE(start->claim, nullptr);
}

TEST(SingleInstance, TheSocketDoesNothingButPresent) {
    Folder folder;
    Running first(folder.path());
    const std::string refused[] = {"",
                                   "quit\n",
                                   "present",
                                   "presentx\n",
                                   "PRESENT\n",
                                   std::string(4096, 'x'),
                                   "open /etc/passwd\n"};
    for (const std::string& request : refused) {
        EXPECT_EQ(ask_raw(folder.path(), request), "") << request.substr(0, 20);
    }
    EXPECT_EQ(first.presented, 0);
    EXPECT_EQ(ask_raw(folder.path(), "present\n"), "presented\n");
    EXPECT_EQ(first.presented, 1);
}

TEST(SingleInstance, OnlyTheSameUserMayAsk) {
    struct Case {
        uid_t peer, self;
        bool may;
    };
    for (const Case& c : {Case{1000, 1000, true}, Case{0, 0, true}, Case{1001, 1000, false},
                          Case{0, 1000, false}, Case{1000, 0, false}}) {
        EXPECT_EQ(peer_may_ask(c.peer, c.self), c.may) << c.peer << " asking " << c.self;
    }
}

// Through the socket itself: another user who can reach it is not answered.
TEST(SingleInstance, AnotherUserWhoReachesTheSocketIsNotAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Folder folder;
    Running first(folder.path());
    // Opened up on purpose, so that only the peer check stands in the way.
    fs::permissions(folder.path(), fs::perms::all);
    fs::permissions(folder.path() / kInstanceSocketName, fs::perms::all);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string answer = ask_raw(folder.path(), "present\n");
        ::_exit(answer.empty() ? 0 : answer == "presented\n" ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not change user, 3: not reached";
    EXPECT_EQ(first.presented, 0);
}

TEST(SingleInstance, AFolderWithALongPathWorksToo) {
    Folder folder;
    fs::path deep = folder.path();
    while (deep.string().size() < 200) deep /= "a-rather-long-folder-name";
    fs::create_directories(deep);
    Running first(deep);
    ASSERT_NE(first.claim, nullptr);
    Result<InstanceStart> later = claim_or_present(deep, kLimit);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->claim, nullptr);
    EXPECT_EQ(first.presented, 1);
}

}  // namespace
}  // namespace kelvara
