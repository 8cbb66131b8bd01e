// What a started program holds: descriptors 0, 1 and 2 and nothing else,
// whatever this process has open at that moment. Here it has the gateway
// serving a caller, a sign-in listener, and the caller's descriptor, opened
// without close-on-exec, which only the start itself can keep from the
// child.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "auth/callback_listener.hpp"
#include "installer/launch.hpp"
#include "installer/run_command.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/shell_quote.hpp"
#include "proxy/gateway.hpp"
#include "support/ports.hpp"
#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The descriptors this process holds that are sockets.
int open_sockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:")) ++count;
    }
    return count;
}

// A shell command line that lists the descriptors its shell holds, one
// number a line. ls runs as the shell's child, so the folder it reads is not
// among them; `:` keeps the shell from handing itself over to ls.
constexpr const char* kListOwnDescriptors = "/bin/ls /proc/$$/fd; :";

// The same, written to `file` once complete. The subshell takes the
// redirection, which a shell may otherwise open in itself.
std::string list_own_descriptors_into(const std::filesystem::path& file) {
    return "(/bin/ls /proc/$$/fd) > '" + file.string() + ".part'; /bin/mv '" + file.string() +
           ".part' '" + file.string() + "'";
}

// The body of a fake program, a script: the shell that reads a script holds
// it open, so the listing is left to a shell of its own.
std::string fake_listing_into(const std::filesystem::path& file) {
    return "exec /bin/sh -c " + shell_quote(list_own_descriptors_into(file)) + "\n";
}

// What a file holds once it exists, or "" after 20 s.
std::string wait_for_file(const std::filesystem::path& file) {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(10ms))
        if (std::filesystem::exists(file)) return test::read_file(file);
    return "";
}

class StartedDescriptors : public ToolMachine {
protected:
    // The Linux form: the fakes on PATH, the terminal window started on its own.
    Environment linux_env() {
        Environment e = env();
        e.platform = make_linux_platform(std::nullopt);
        e.vars->set("PATH", bin().string() + ":/usr/bin:/bin");
        return e;
    }
};

TEST_F(StartedDescriptors, EveryStartedProgramHoldsOnlyItsStandardDescriptors) {
    // The gateway serving a caller: its listening socket and the accepted
    // connection are this process's descriptors.
    test::TempDir gateway_home;
    Environment gateway_env = test::mac_test_env(gateway_home.path(), root.path());
    gateway_env.gateway_port = test::free_port();
    auto& gateway = *new proxy::GatewayCell();  // left running, like the process's own
    auto started = gateway.start(gateway_env);
    ASSERT_TRUE(started) << started.error();

    // A sign-in waiting for its callback.
    auto listener = login::CallbackListener::bind();
    ASSERT_TRUE(listener) << listener.error();

    const int before = open_sockets();
    const int caller = ::socket(AF_INET, SOCK_STREAM, 0);  // not close-on-exec, on purpose
    ASSERT_GE(caller, 0);
    ASSERT_EQ(::fcntl(caller, F_GETFD) & FD_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(*started);
    ASSERT_EQ(::connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The caller's socket and the gateway's end of the connection.
    for (auto until = Clock::now() + 20s; open_sockets() < before + 2 && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(open_sockets(), before + 2);

    fake("grok");
    struct Starter {
        const char* what;
        std::function<std::string()> listing;
    };
    const Starter starters[] = {
        {"the runner",
         [&] {
             ProcessRequest request;
             request.program = "/bin/sh";
             request.args = {"-c", kListOwnDescriptors};
             request.timeout = 60s;
             auto output = run_process(request);
             return output ? output->stdout_text : output.error();
         }},
        {"the installer's shell",
         [&] {
             auto output = run_command(env(), kListOwnDescriptors, 60s);
             return output ? *output + "\n" : output.error();
         }},
        {"the detached start",
         [&] {
             auto file = home.path() / "detached";
             DetachedRequest request;
             request.program = "/bin/sh";
             request.args = {"-c", list_own_descriptors_into(file)};
             auto start = start_detached(request);
             return start ? wait_for_file(file) : start.error();
         }},
        {"the opener",
         [&] {
             auto file = home.path() / "opener";
             fake("open", fake_listing_into(file));
             Environment e = env();
             e.vars->set("PATH", bin().string());
             Status opened = open_with_default_app(e, "https://x.test/", 0ms);
             return opened ? wait_for_file(file) : opened.error();
         }},
        {"the terminal of a launch",
         [&] {
             auto file = home.path() / "terminal";
             fake("x-terminal-emulator", fake_listing_into(file));
             auto launched = launch(linux_env(), "grok-build", std::nullopt);
             return launched ? wait_for_file(file) : launched.error();
         }},
    };
    for (const Starter& starter : starters)
        EXPECT_EQ(starter.listing(), "0\n1\n2\n") << starter.what;
    ::close(caller);
}

}  // namespace
}  // namespace kelvara::installer
