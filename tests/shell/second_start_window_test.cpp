// Starting the application while it runs, or after it was killed, in the real
// window under Xvfb (this suite runs inside xvfb-run): one copy per user,
// with or without a desktop session bus; the running window comes to the
// front and the later start ends; a start after a kill opens at once; and no
// start holds its window back while an earlier run still holds the storage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.hpp"
#include "shell/helper_processes.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "window_child.hpp"
#include "x_focus.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::run_tool;
using test::steps_of;

// A private session bus for the time of a test.
class SessionBus {
public:
    explicit SessionBus(const fs::path& dir) : address_("unix:path=" + (dir / "bus").string()) {
        auto [status, out] = run_tool({"dbus-daemon", "--session", "--fork", "--nopidfile",
                                       "--address=" + address_, "--print-pid=1"},
                                      dir);
        if (status == 0) pid_ = std::atoi(out.c_str());
    }
    ~SessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    bool running() const { return pid_ > 0; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = 0;
};

class SecondStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this suite under xvfb-run";
    }

    // Without a session bus unless one is given.
    std::map<std::string, std::string> environment(const std::string& bus = "") const {
        return {{"HOME", home_.path().string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"LANG", "C.UTF-8"},
                {"LANGUAGE", "en"},
                {"DBUS_SESSION_BUS_ADDRESS",
                 bus.empty() ? "unix:path=" + (home_ / "no-bus").string() : bus}};
    }

    fs::path data_dir() const { return home_ / "data" / "Kelvara Desktop"; }
    fs::path web_dir() const { return data_dir() / "webview"; }

    // A user signed in to the stand-in service.
    void sign_in() {
        fs::create_directories(data_dir());
        fs::permissions(data_dir(), fs::perms::owner_all);
        test::write_file(data_dir() / "credentials.json",
                         R"({"device-email":"user@example.com","device-token":"dt-second"})");
        fs::permissions(data_dir() / "credentials.json",
                        fs::perms::owner_read | fs::perms::owner_write);
    }

    Child probe(const std::string& name, std::vector<std::string> args,
                const std::string& bus = "") {
        std::vector<std::string> command{KELVARA_SHELL_PROBE_PATH, "--scenario"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {"--service", service_.base_url()});
        return Child(command, environment(bus), home_.path(), name);
    }

    Child app(const std::string& name) {
        return Child({KELVARA_DESKTOP_PATH}, environment(), home_.path(), name);
    }

    // The step a running probe reported, once it has; null when it did not
    // within the limit.
    static Json step_of(Child& child, const std::string& step, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto steps = steps_of(child.out());
            if (steps.count(step)) return steps[step];
            if (!child.running() || std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Whether `window` comes to the front and gets the focus within the limit.
    static bool comes_to_front(unsigned long window, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::focused_top_level() == window && test::topmost_shown() == window) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    test::TempDir home_;
    test::FakeService service_;
};

TEST_F(SecondStartTest, ASecondStartPresentsTheRunningWindowAndEndsWithoutLosingACanvas) {
    for (const bool with_bus : {false, true}) {
        SCOPED_TRACE(with_bus ? "with a session bus" : "without a session bus");
        test::TempDir bus_dir;
        std::optional<SessionBus> bus;
        if (with_bus) {
            bus.emplace(bus_dir.path());
            ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
        }
        const std::string address = bus ? bus->address() : "";
        fs::remove_all(home_ / "data");
        sign_in();
        const fs::path release = home_ / "release";
        fs::remove(release);
        const std::string prompt = "kept while a second start came and went";

        Child first =
            probe("first", {"canvas-edit", "--value", prompt, "--hold", release.string()}, address);
        const Json shown = step_of(first, "shown", 90s);
        ASSERT_TRUE(shown.is_object()) << first.out() << first.err();
        ASSERT_TRUE(step_of(first, "edited", 90s).is_object()) << first.out() << first.err();
        const unsigned long window = shown["xid"].get<unsigned long>();

        // Another window on top, with the focus.
        test::XCover cover;
        ASSERT_EQ(test::focused_top_level(), cover.id());
        ASSERT_EQ(test::topmost_shown(), cover.id());

        const auto started = std::chrono::steady_clock::now();
        Child second = probe("second", {"language"}, address);
        std::optional<std::chrono::milliseconds> in_front, ended;
        while (std::chrono::steady_clock::now() - started < 60s && !(in_front && ended)) {
            const auto now = std::chrono::steady_clock::now();
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
            if (!in_front && test::focused_top_level() == window &&
                test::topmost_shown() == window) {
                in_front = since;
            }
            if (!ended && !second.running()) ended = since;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(second.wait(1s), 0) << second.out() << second.err();
        // A second copy would have shown a window of its own.
        EXPECT_EQ(steps_of(second.out()).count("shown"), 0u) << second.out();
        EXPECT_EQ(second.err(), "");
        EXPECT_TRUE(in_front) << "the running window was not presented";
        std::printf(
            "[ figures ] running window in front %lld ms after the second start, which "
            "ended after %lld ms\n",
            static_cast<long long>(in_front ? in_front->count() : -1),
            static_cast<long long>(ended ? ended->count() : -1));

        test::write_file(release, "");
        ASSERT_EQ(first.wait(), 0) << first.out() << first.err();

        Child read = probe("read", {"canvas-read"}, address);
        ASSERT_EQ(read.wait(), 0) << read.out() << read.err();
        const Json canvas = steps_of(read.out())["canvas"];
        EXPECT_EQ(canvas["names"], Json::array({"Kept on quit"})) << read.out();
        const Json prompts = canvas["prompts"];
        EXPECT_TRUE(std::find(prompts.begin(), prompts.end(), Json(prompt)) != prompts.end())
            << read.out();
    }
}

TEST_F(SecondStartTest, AStartAfterAKilledCopyOpensAtOnceAndIsTheOneCopy) {
    Child chosen = probe("choose", {"language", "--value", "es"});
    ASSERT_EQ(chosen.wait(), 0) << chosen.out() << chosen.err();

    // The application runs with its storage open, and is killed.
    Child killed = app("killed");
    for (int i = 0; i < 3000 && shell::processes_holding(web_dir()).empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(shell::processes_holding(web_dir()).empty()) << killed.err();
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    EXPECT_EQ(killed.wait(), -1);
    ASSERT_TRUE(fs::exists(data_dir() / "instance.sock")) << "it left its socket behind";

    const fs::path release = home_ / "release";
    Child next = probe("next", {"language", "--hold", release.string()});
    const Json shown = step_of(next, "shown", 20s);
    ASSERT_TRUE(shown.is_object()) << "no window within 20 s: " << next.out() << next.err();
    const Json screen = step_of(next, "screen", 60s);
    EXPECT_EQ(screen["screen"], "app") << "the stored language was read: " << next.out();
    EXPECT_EQ(screen["stored"], "es") << next.out();

    // It is the one copy now: the next start presents its window.
    test::XCover cover;
    Child again = app("again");
    EXPECT_EQ(again.wait(60s), 0) << again.err();
    EXPECT_EQ(again.err(), "");
    EXPECT_TRUE(comes_to_front(shown["xid"].get<unsigned long>(), 10s));

    test::write_file(release, "");
    EXPECT_EQ(next.wait(), 0) << next.out() << next.err();
}

// One copy per user holds whatever the data home says and whatever stands at
// the socket's name: a relative XDG_DATA_HOME counts as unset (the data
// folder is then the one under the home, and nothing is made relative to the
// folder the app was started from), and an empty folder at the socket's name
// is replaced by the copy that holds the lock. A later start has the running
// window presented at once and ends.
TEST_F(SecondStartTest,
       ALaterStartPresentsTheRunningCopyWithARelativeDataHomeOrAFolderAtTheSocket) {
    struct Case {
        const char* what;
        std::string data_home;  // as the variable says it
        fs::path data_dir;      // where the data folder is then
        bool folder_at_socket;
    };
    const Case cases[] = {
        {"a relative data home", "reldata", home_ / ".local" / "share" / "Kelvara Desktop", false},
        {"an empty folder at the socket's name", (home_ / "data").string(), data_dir(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ / "data");
        fs::remove_all(home_ / ".local");
        if (c.folder_at_socket) {
            fs::create_directories(c.data_dir / "instance.sock");
            fs::permissions(c.data_dir, fs::perms::owner_all);
        }
        test::TempDir work;
        auto env = environment();
        env["XDG_DATA_HOME"] = c.data_home;
        const fs::path release = home_ / "release";
        fs::remove(release);

        Child first({KELVARA_SHELL_PROBE_PATH, "--scenario", "language", "--hold", release.string(),
                     "--service", service_.base_url()},
                    env, home_.path(), "first", work.path());
        const Json shown = step_of(first, "shown", 90s);
        ASSERT_TRUE(shown.is_object()) << first.out() << first.err();
        EXPECT_TRUE(fs::is_socket(c.data_dir / "instance.sock")) << "the first copy listens";

        test::XCover cover;
        const auto started = std::chrono::steady_clock::now();
        Child second({KELVARA_DESKTOP_PATH}, env, home_.path(), "second", work.path());
        const int status = second.wait(30s);
        const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        EXPECT_EQ(status, 0) << second.err();
        EXPECT_EQ(second.err(), "");
        EXPECT_TRUE(comes_to_front(shown["xid"].get<unsigned long>(), 10s))
            << "the running window was not presented";
        std::printf("[ figures ] %s: the second start ended after %lld ms\n", c.what,
                    static_cast<long long>(ended.count()));

        test::write_file(release, "");
        EXPECT_EQ(first.wait(), 0) << first.out() << first.err();
        EXPECT_TRUE(fs::is_empty(work.path())) << "something was made in the working folder";
    }
}

// An earlier run's storage process may still hold the storage for a moment
// (its copy was killed): the window is shown at once all the same, and the
// page waits for the storage instead.
TEST_F(SecondStartTest, TheWindowIsShownWhileAnEarlierRunStillHoldsTheStorage) {
    fs::create_directories(web_dir());
    fs::permissions(data_dir(), fs::perms::owner_all);
    fs::permissions(web_dir(), fs::perms::owner_all);
    const fs::path held_file = web_dir() / "held-by-an-earlier-run";
    int held = ::open(held_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);

    // Held until the window is there.
    const auto started = std::chrono::steady_clock::now();
    Child start = probe("held", {"language", "--value", "es"});
    const Json shown = step_of(start, "shown", 90s);
    const auto shown_at = std::chrono::steady_clock::now();
    ::close(held);
    fs::remove(held_file);

    ASSERT_TRUE(shown.is_object()) << start.out() << start.err();
    EXPECT_EQ(shown["storageHeld"], true) << "the window waited for the storage";
    EXPECT_EQ(shown["pageRequested"], false) << "the page did not wait for the storage";
    std::printf(
        "[ figures ] window shown %lld ms after the start, the storage held\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(shown_at - started).count()));
    ASSERT_EQ(start.wait(), 0) << start.out() << start.err();
    EXPECT_EQ(steps_of(start.out())["screen"]["screen"], "gate") << start.out();
}

}  // namespace
}  // namespace kelvara
