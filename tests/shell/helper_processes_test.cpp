// Waiting for the processes of an earlier run to let go of the page's
// storage: who holds a file under a folder open, and the bounded wait.
#include "shell/helper_processes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

extern char** environ;

namespace kelvara::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process that keeps `file` open until it is killed.
class Holder {
public:
    explicit Holder(const fs::path& file) {
        std::string script = "exec 3<\"$0\"; echo > \"$0.ready\"; exec sleep 60";
        std::string path = file.string();
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(),
                        path.data(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        for (int i = 0; i < 500 && !fs::exists(path + ".ready"); ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~Holder() { end(); }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool holds(const std::vector<pid_t>& holders, pid_t pid) {
    return std::find(holders.begin(), holders.end(), pid) != holders.end();
}

TEST(StorageHolders, AnotherProcessWithAFileOpenInsideCountsUntilItEnds) {
    test::TempDir root;
    fs::path storage = root / "webview";
    fs::path neighbour = root / "webview2";  // same start of the name, another folder
    fs::create_directories(storage / "localstorage");
    fs::create_directories(neighbour);
    test::write_file(storage / "localstorage" / "db", "x");
    test::write_file(neighbour / "db", "x");

    // This process's own open files never count.
    int own = ::open((storage / "localstorage" / "db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    Holder outside(neighbour / "db");
    ASSERT_GT(outside.pid(), 0);
    EXPECT_TRUE(processes_holding(storage).empty());

    Holder inside(storage / "localstorage" / "db");
    ASSERT_GT(inside.pid(), 0);
    EXPECT_TRUE(holds(processes_holding(storage), inside.pid()));
    EXPECT_FALSE(holds(processes_holding(storage), outside.pid()));

    // Once the holder has ended it no longer counts.
    inside.end();
    EXPECT_TRUE(processes_holding(storage).empty());
    ::close(own);
}

}  // namespace
}  // namespace kelvara::shell
