// Quitting and starting again, in the real window under Xvfb (this suite runs
// inside xvfb-run): what the user typed just before quitting is there after a
// restart, whichever way they quit (the close button, quit_app, SIGTERM,
// SIGINT or SIGHUP sent to the process, or Ctrl+C in the terminal it was
// started from, or that terminal closed), keys still on their way to the page
// when the quit was asked for included; and the language stored once is
// honoured at every later start, also when the starts follow each other
// quickly.
//
// KELVARA_RESTARTS_FULL=1 runs the long form of the restart series (150
// starts instead of 12).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "window_child.hpp"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;
using test::steps_of;

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run this suite under xvfb-run";
    }

    static std::map<std::string, std::string> environment(const fs::path& home) {
        return {{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"LANG", "C.UTF-8"},
                {"LANGUAGE", "en"}};
    }

    // A user signed in to the stand-in service, under the e-mail its account answers.
    static void sign_in(const fs::path& home) {
        fs::path dir = home / "data" / "Kelvara Desktop";
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        test::write_file(dir / "credentials.json",
                         R"({"device-email":"user@example.com","device-token":"dt-restart"})");
        fs::permissions(dir / "credentials.json", fs::perms::owner_read | fs::perms::owner_write);
    }

    Child probe(const fs::path& home, const std::string& name, std::vector<std::string> args,
                bool on_terminal = false) {
        std::vector<std::string> command{KELVARA_SHELL_PROBE_PATH, "--scenario"};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back("--service");
        command.push_back(service_.base_url());
        return Child(command, environment(home), home, name, {}, on_terminal);
    }

    test::FakeService service_;
};

TEST_F(RestartTest, AnEditMadeJustBeforeQuittingIsThereAfterARestart) {
    for (const std::string quit_by :
         {"close", "quit_app", "sigterm", "sigint", "sighup", "ctrl-c", "terminal-closed"}) {
        SCOPED_TRACE("quit by " + quit_by);
        // Started from a terminal, whose Ctrl+C and hang-up go to the whole
        // foreground process group.
        const bool on_terminal = quit_by == "ctrl-c" || quit_by == "terminal-closed";
        test::TempDir home;
        sign_in(home.path());
        const std::string prompt = "a lighthouse at dusk, typed before " + quit_by;
        // Typed through the X server with the quit right behind the last key.
        const std::string keys = "waves on rocks " + quit_by;

        Child edit = probe(home.path(), "edit-" + quit_by,
                           {"canvas-edit", "--value", prompt, "--keys", keys, "--quit-by", quit_by},
                           on_terminal);
        ASSERT_EQ(edit.wait(), 0) << edit.out() << edit.err();
        auto edited = steps_of(edit.out());
        ASSERT_EQ(edited["edited"]["added"], true) << edit.out();
        ASSERT_EQ(edited["focused"]["focused"], true) << edit.out();
        ASSERT_EQ(edited["typed"]["xdotool"], 0) << edit.out();
        if (on_terminal) {
            // The terminal's signal reached the relay's group, not the one
            // the application and its WebKit helpers run in.
            EXPECT_NE(edited["signalled"]["foregroundGroup"], edited["signalled"]["ownGroup"])
                << edit.out();
        }
        // The window went while the quit still ran, not at its end.
        EXPECT_EQ(edited["unmapped"]["inLoop"], true) << edit.out();
        std::printf(
            "[ figures  ] quit by %s: window unmapped %.1f ms, process ended %.1f ms "
            "after the request\n",
            quit_by.c_str(), edited["unmapped"]["msAfterQuit"].get<double>(),
            edited["ended"]["msAfterQuit"].get<double>());

        Child read = probe(home.path(), "read-" + quit_by, {"canvas-read"});
        ASSERT_EQ(read.wait(), 0) << read.out() << read.err();
        const Json canvas = steps_of(read.out())["canvas"];
        EXPECT_EQ(canvas["names"], Json::array({"Kept on quit"})) << read.out();
        EXPECT_EQ(canvas["nodes"], edited["focused"]["nodes"])
            << "the added nodes are kept: " << read.out();
        const Json prompts = canvas["prompts"];
        EXPECT_TRUE(std::find(prompts.begin(), prompts.end(), Json(prompt)) != prompts.end())
            << "and its prompt: " << read.out();
        EXPECT_TRUE(std::find(prompts.begin(), prompts.end(), Json(keys)) != prompts.end())
            << "and every key typed before the quit: " << read.out();
    }
}

TEST_F(RestartTest, TheStoredLanguageIsHonouredAtEveryStart) {
    const bool full = std::getenv("KELVARA_RESTARTS_FULL") != nullptr;
    const int starts = full ? 150 : 12;
    const std::vector<std::string> ways{"close", "quit_app", "sigterm", "sigint", "sighup"};
    test::TempDir home;

    Child first = probe(home.path(), "language-0", {"language", "--value", "es"});
    ASSERT_EQ(first.wait(), 0) << first.out() << first.err();
    ASSERT_EQ(steps_of(first.out())["screen"]["screen"], "gate") << "a first start asks";

    std::vector<std::string> wrong;
    for (int start = 1; start <= starts; ++start) {
        const std::string& quit_by = ways[start % ways.size()];
        Child next = probe(home.path(), "language", {"language", "--quit-by", quit_by});
        int status = next.wait();
        const Json screen = steps_of(next.out())["screen"];
        if (status != 0 || screen["screen"] != "app" || screen["stored"] != "es") {
            wrong.push_back("start " + std::to_string(start) + " (after quitting by " +
                            ways[(start - 1) % ways.size()] + "): status " +
                            std::to_string(status) + ", " + screen.dump());
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << starts << " starts went wrong:\n"
                               << [&] {
                                      std::string all;
                                      for (const auto& line : wrong) all += line + "\n";
                                      return all;
                                  }();
}

}  // namespace
}  // namespace kelvara
