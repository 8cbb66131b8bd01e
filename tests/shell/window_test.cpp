// The real window under Xvfb (this suite runs inside xvfb-run).
//
// kelvara-shell-probe runs the shell and reports from inside: the page came
// from the custom scheme under its policy, the bridge answers, the window has
// its size and minimum, navigation is locked, web storage persists, and
// closing or quit_app ends with status 0. The application itself is then
// looked at from outside, through the X server: its window, its size, a
// screenshot, and its exit when the window is closed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "context/app_context.hpp"
#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "window_child.hpp"
#include "x_focus.hpp"
#include "x_window_close.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::artifacts_dir;
using test::Child;
using test::run_tool;
using test::steps_of;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this suite under xvfb-run";
        // The system opener is a stand-in that records what it was asked to open.
        test::write_file(home_ / "bin" / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened_log().string() + "'\n");
        fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
    }

    std::map<std::string, std::string> environment() const {
        return {{"HOME", home_.path().string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"PATH", (home_ / "bin").string() + ":" + std::getenv("PATH")}};
    }

    Child probe(const std::string& scenario, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{KELVARA_SHELL_PROBE_PATH, "--scenario", scenario};
        args.insert(args.end(), extra.begin(), extra.end());
        return Child(args, environment(), home_.path(), "probe-" + scenario);
    }

    fs::path opened_log() const { return home_ / "opened.txt"; }
    fs::path web_dir() const { return home_ / "data" / "Kelvara Desktop" / "webview"; }

    test::TempDir home_;
};

TEST_F(WindowTest, PageLoadsUnderItsPolicyAndTheBridgeAnswers) {
    fs::path snapshot = artifacts_dir() / "shell-page.png";
    fs::remove(snapshot);
    Child child = probe("smoke", {"--snapshot", snapshot.string()});
    ASSERT_EQ(child.wait(), 0) << child.out() << child.err();
    auto steps = steps_of(child.out());

    // The packaged page from the custom scheme, its module script included.
    const Json& page = steps["page"];
    EXPECT_EQ(page["href"], "app://localhost/index.html");
    EXPECT_EQ(page["title"], "Kelvara Desktop");
    EXPECT_EQ(page["rendered"], true) << "the module script ran and rendered the page";
    EXPECT_EQ(page["stylesheetLoaded"], true);
    EXPECT_EQ(page["version"], "0.2.6") << "app_version through the page's bridge";
    EXPECT_TRUE(page["module"].get<std::string>().starts_with("app://localhost/assets/index-"));
    EXPECT_EQ(page["secure"], true);

    // The window as defined, and never smaller than its minimum.
    EXPECT_EQ(steps["window"], (Json{{"title", "Kelvara Desktop"},
                                     {"width", 1080},
                                     {"height", 760},
                                     {"viewWidth", 1080},
                                     {"viewHeight", 760},
                                     {"visible", true}}));
    EXPECT_EQ(steps["shrunk"]["width"], 760);
    EXPECT_EQ(steps["shrunk"]["height"], 600);

    // Under exactly the packaged policy: inline script and foreign hosts refused.
    std::string policy = build_app_context("kelvara.app").content_security_policy;
    const Json& csp = steps["csp"];
    EXPECT_EQ(csp["inlineRan"], false);
    EXPECT_EQ(csp["fetchRefused"], true);
    auto reported = [&](const std::string& directive, const std::string& blocked) {
        for (const Json& violation : csp["violations"]) {
            if (violation["directive"] == directive && violation["blocked"] == blocked) return true;
        }
        return false;
    };
    EXPECT_TRUE(reported("script-src-elem", "inline")) << csp.dump();
    EXPECT_TRUE(reported("connect-src", "https://elsewhere.invalid/data.json")) << csp.dump();
    for (const Json& violation : csp["violations"]) {
        EXPECT_EQ(violation["policy"], policy);
        EXPECT_NE(violation["directive"], "img-src") << "images load from any HTTPS host";
    }

    // The bridge: answers as JSON text, errors as the rejection's message.
    const std::string invalid = "invalid bridge message: expected {\"cmd\":name,\"args\":{...}}";
    EXPECT_EQ(steps["bridge"], (Json{{"version", {{"ok", "\"0.2.6\""}}},
                                     {"wrongCase", {{"err", "Command App_version not found"}}},
                                     {"unknown", {{"err", "Command launch_rockets not found"}}},
                                     {"malformed", {{"err", invalid}}},
                                     {"notText", {{"err", invalid}}},
                                     {"parallelAnswered", 50}}));

    // Neither script nor a dropped file moved the page; the clicked link went
    // to the system opener, and only it.
    Json here = {{"href", "app://localhost/index.html"}, {"version", "\"0.2.6\""}};
    EXPECT_EQ(steps["stayed"], here);
    EXPECT_EQ(steps["afterClick"], here);
    for (int i = 0; i < 100 && test::read_file(opened_log()).empty(); ++i) {
        std::this_thread::sleep_for(50ms);  // the opener runs on its own
    }
    EXPECT_EQ(test::read_file(opened_log()), "https://kelvara.app/probe?from=link\n");

    // Closed like the close button does: status 0, nothing on standard error
    // from the application.
    EXPECT_TRUE(steps.count("closing"));
    EXPECT_EQ(child.err().find("kelvara"), std::string::npos) << child.err();

    ASSERT_TRUE(fs::exists(snapshot));
    EXPECT_EQ(steps["snapshot"], (Json{{"width", 1080}, {"height", 760}, {"written", true}}));
}

TEST_F(WindowTest, WebStoragePersistsAcrossRestartsInAPrivateFolder) {
    std::string value = "kept-" + std::to_string(::getpid());
    {
        Child store = probe("store", {"--value", value});
        ASSERT_EQ(store.wait(), 0) << store.out() << store.err();
        EXPECT_EQ(steps_of(store.out())["store"], true);
    }
    struct stat info {};
    ASSERT_EQ(::stat(web_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(web_dir().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Child load = probe("load");
    ASSERT_EQ(load.wait(), 0) << load.out() << load.err();
    EXPECT_EQ(steps_of(load.out())["load"], (Json{{"local", value}, {"indexed", value}}));
}

// quit_app hides the window as the close button does, also while the page
// is busy drawing: its request goes ahead of whatever the main loop has
// queued. What the probe looks at right behind the request, at the priority
// of the window system's input (the page's drawing and WebKit's messages
// come lower still), finds the window gone already.
TEST_F(WindowTest, QuitAppHidesTheWindowAtOnceAndEndsWithStatusZero) {
    for (const std::string page : {"quiet", "busy"}) {
        SCOPED_TRACE("a " + page + " page");
        Child child = probe("quit", {"--value", page});
        ASSERT_EQ(child.wait(), 0) << child.out() << child.err();
        auto steps = steps_of(child.out());
        EXPECT_TRUE(steps.count("quitting"));
        if (page == "busy") {
            ASSERT_TRUE(steps["busy"].is_object()) << child.out();
            EXPECT_GT(steps["busy"]["frames"].get<int>(), 0) << "the page was drawing";
        }
        ASSERT_TRUE(steps["behindQuit"].is_object()) << child.out();
        EXPECT_EQ(steps["behindQuit"]["windowShown"], false)
            << "the quit was queued behind the page's drawing and messages";
        ASSERT_TRUE(steps["unmapped"].is_object()) << child.out();
        EXPECT_EQ(steps["unmapped"]["inLoop"], true) << child.out();
        std::printf(
            "[ figures  ] quit_app, %s page: window unmapped %.1f ms after the request reached "
            "the core (%.1f ms after the page was asked to quit), process ended %.1f ms after\n",
            page.c_str(), steps["unmapped"]["msAfterQuitReached"].get<double>(),
            steps["unmapped"]["msAfterQuit"].get<double>(),
            steps["ended"]["msAfterQuit"].get<double>());
        // The page's pending script is cancelled when the view is torn down.
        EXPECT_NE(steps["quit"], "still running") << "the process ended before the page went on";
    }
}

// A start told to ignore SIGINT and SIGHUP (by nohup, or as a shell's
// background job) keeps ignoring them: it runs on until it is quit another way.
TEST_F(WindowTest, SignalsTheAppWasStartedWithIgnoredStayIgnored) {
    const fs::path release = home_ / "release";
    Child child({"/bin/sh", "-c", "trap '' INT HUP; exec \"$0\" \"$@\"", KELVARA_SHELL_PROBE_PATH,
                 "--scenario", "language", "--hold", release.string()},
                environment(), home_.path(), "probe-ignoring");
    for (int i = 0; i < 4500 && !steps_of(child.out()).count("shown") && child.running(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(steps_of(child.out()).count("shown")) << child.out() << child.err();
    ASSERT_EQ(::kill(child.pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    // Ignored signals are dropped when sent; a quit would have begun well within this.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(child.running()) << child.out() << child.err();
    EXPECT_EQ(steps_of(child.out()).count("unmapped"), 0u) << child.out();

    test::write_file(release, "");
    ASSERT_EQ(child.wait(), 0) << child.out() << child.err();
    auto steps = steps_of(child.out());
    EXPECT_TRUE(steps.count("released")) << child.out();
    EXPECT_TRUE(steps.count("closing")) << child.out();
}

// A helper process of an ended run: still there and not a zombie.
bool still_running(pid_t pid) {
    std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat[close + 2] != 'Z' && stat.find("(WebKit") != std::string::npos;
}

TEST_F(WindowTest, AQuitHidesTheWindowAtOnceAndLeavesNoHelperEvenWhenThePageHangs) {
    // The page stops answering just before the quit: stopped, or (quit_app)
    // busy after asking to quit.
    for (const std::string quit_by : {"close", "sigterm", "quit_app"}) {
        SCOPED_TRACE("quit by " + quit_by);
        Child child = probe("stalled-quit", {"--quit-by", quit_by});
        ASSERT_EQ(child.wait(), 0) << child.out() << child.err();
        auto steps = steps_of(child.out());
        ASSERT_TRUE(steps["helpers"].is_array()) << child.out();
        ASSERT_FALSE(steps["helpers"].empty()) << child.out();
        if (quit_by != "quit_app") {
            ASSERT_EQ(steps["stopped"]["all"], true) << child.out();
        }

        // The window went while the shell still waited for the page: before
        // its event loop ended, with the page still stopped.
        const Json& unmapped = steps["unmapped"];
        ASSERT_TRUE(unmapped.is_object()) << child.out();
        EXPECT_EQ(unmapped["inLoop"], true) << child.out();
        if (quit_by != "quit_app") {
            EXPECT_EQ(unmapped["pageStopped"], true) << child.out();
        }
        std::printf(
            "[ figures  ] quit by %s, hung page: window unmapped %.1f ms, process ended "
            "%.1f ms after the request\n",
            quit_by.c_str(), unmapped["msAfterQuit"].get<double>(),
            steps["ended"]["msAfterQuit"].get<double>());

        // No helper process outlives the application.
        for (const Json& pid : steps["helpers"]) {
            EXPECT_FALSE(still_running(pid.get<pid_t>())) << "helper " << pid << " remains";
        }
    }
}

TEST_F(WindowTest, FolderPickerBelongsToTheWindowAndFitsInsideIt) {
    // The window at its minimum size, 760 x 600: the picker stays within it.
    Child child = probe("folder");
    ASSERT_EQ(child.wait(), 0) << child.out() << child.err();
    auto steps = steps_of(child.out());
    const Json& dialog = steps["dialog"];
    ASSERT_TRUE(dialog.is_object()) << child.out();
    EXPECT_EQ(dialog["title"], "Choose a project folder");
    EXPECT_EQ(dialog["transientForApp"], true);
    EXPECT_EQ(dialog["modal"], true);
    EXPECT_EQ(dialog["appWidth"], 760);
    EXPECT_EQ(dialog["appHeight"], 600);
    EXPECT_LE(dialog["width"].get<int>(), 760) << dialog.dump();
    EXPECT_LE(dialog["height"].get<int>(), 600) << dialog.dump();
    EXPECT_LE(dialog["outerWidth"].get<int>(), 760) << dialog.dump();
    EXPECT_LE(dialog["outerHeight"].get<int>(), 600) << dialog.dump();
    // Cancelled: pick_folder answers null.
    EXPECT_EQ(steps["picked"], nullptr);
}

TEST_F(WindowTest, ApplicationWindowSeenFromTheXServer) {
    Child app({KELVARA_DESKTOP_PATH}, environment(), home_.path(), "app");

    // The window appears with its title and inner size.
    unsigned long window = test::find_shown_window("Kelvara Desktop", 90s);
    ASSERT_NE(window, 0u) << app.err();
    std::string id = std::to_string(window);
    auto [geometry_status, geometry] =
        run_tool({"xdotool", "getwindowgeometry", "--shell", id}, home_.path());
    ASSERT_EQ(geometry_status, 0);
    EXPECT_NE(geometry.find("WIDTH=1080\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=760\n"), std::string::npos) << geometry;

    // A screenshot once the page has drawn: more than one colour, unchanged
    // between two looks.
    fs::path shot = artifacts_dir() / "kelvara-desktop.png";
    std::string previous;
    bool settled = false;
    for (int attempt = 0; attempt < 240 && !settled; ++attempt) {
        std::this_thread::sleep_for(250ms);
        auto [shot_status, _] = run_tool({"import", "-window", id, shot.string()}, home_.path());
        if (shot_status != 0) continue;
        auto [colours_status, colours] =
            run_tool({"convert", shot.string(), "-format", "%k", "info:"}, home_.path());
        std::string bytes = test::read_file(shot);
        settled = colours_status == 0 && std::stoi(colours) > 1 && bytes == previous;
        previous = bytes;
    }
    EXPECT_TRUE(settled) << "the page never drew";

    // Closing the window ends the application with status 0.
    ASSERT_TRUE(app.running()) << app.err();
    EXPECT_TRUE(test::request_window_close(std::stoul(id)));
    EXPECT_EQ(app.wait(30s), 0) << app.err();
    EXPECT_EQ(app.err(), "");
}

// Windows that vanish while the X server is asked about the others (the
// application opens and closes short-lived ones as it starts) are skipped:
// they neither hide the window looked for nor end the test process.
TEST(XServerLooks, FindTheirWindowWhileOtherWindowsComeAndGo) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this suite under xvfb-run";
    test::XCover cover("Kelvara window looked for");
    ASSERT_NE(cover.id(), 0u);
    test::XWindowChurn churn;
    for (int wait = 0; churn.closed() == 0 && wait < 3000; ++wait)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(churn.closed(), 0u);
    for (int look = 0; look < 40; ++look) {
        // A title nobody bears has every window looked at.
        EXPECT_EQ(test::find_shown_window("Kelvara window nobody shows", 0ms), 0u);
        EXPECT_EQ(test::find_shown_window("Kelvara window looked for", 30s), cover.id());
        EXPECT_EQ(test::focused_top_level(), cover.id());
        test::topmost_shown();  // one of the churning windows, on top of the cover
    }
}

// Between two tests the suite's X server has no client. It must not reset
// then: a connection arriving during a reset is refused, and the next
// test's program would fail to open the display.
TEST(XServerLooks, TheDisplayKeepsItsStateWithoutClients) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this suite under xvfb-run";
    EXPECT_TRUE(test::display_kept_without_clients())
        << "the X server resets when its last client leaves: start it with -noreset";
}

TEST_F(WindowTest, WithoutADisplayTheApplicationSaysSoAndExits101) {
    auto env = environment();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    Child app({KELVARA_DESKTOP_PATH}, env, home_.path(), "no-display");
    EXPECT_EQ(app.wait(30s), 101);
    EXPECT_TRUE(app.err().starts_with("error while running ZAVO Desktop: ")) << app.err();
}

// Without a data folder the start says so and ends, before any window: it
// never runs on without its claim to be the one copy, and never makes a
// folder relative to the one it was started from.
TEST_F(WindowTest, AStartWithoutAUsableDataFolderSaysSoAndEnds) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> changes;
        std::string message;
    };
    test::write_file(home_ / "data", "not a folder");
    const Case cases[] = {
        {"the data home is a file",
         {},
         "error while running ZAVO Desktop: create app data dir failed: "},
        {"the home and the data home are relative",
         {{"HOME", "relhome"}, {"XDG_DATA_HOME", "reldata"}},
         "error while running ZAVO Desktop: cannot resolve the user data directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir work;
        auto env = environment();
        for (const auto& [name, value] : c.changes) env[name] = value;
        Child app({KELVARA_DESKTOP_PATH}, env, home_.path(), "no-data-folder", work.path());
        EXPECT_EQ(app.wait(30s), 101);
        EXPECT_TRUE(app.err().starts_with(c.message)) << app.err();
        EXPECT_TRUE(fs::is_empty(work.path())) << "something was made in the working folder";
    }
}

}  // namespace
}  // namespace kelvara
