// Launching: the launcher script's bytes and file, the Terminal and desktop
// app openers, the project folder checks and pick_folder.
#include "installer/launch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "platform/shell_quote.hpp"
#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Launch : public ToolMachine {
protected:
    // Every launch here goes through "open", so a fake takes its place and its invocations are
    // read back through calls().
    Launch() { fake("open"); }

    // The macOS launcher folder: one fixed name under the temporary directory.
    std::filesystem::path launcher_dir() const { return tmp() / "zavo-desktop-launch"; }

    // Folds a launch result into one string: the message on success, or "error: " plus the error.
    // This lets expectations and table rows compare a single value.
    std::string launch_message(const std::string& id, std::optional<std::string> cwd = {}) {
        return launch_message_in(env(), id, cwd);
    }

    static std::string launch_message_in(const Environment& e, const std::string& id,
                                         std::optional<std::string> cwd) {
        auto result = launch(e, id, cwd);
        if (!result) return "error: " + result.error();
        return result->message;
    }
};

TEST(LauncherScript, ExactBytes) {
    // A single quote inside a path ends the quoted word, adds an escaped quote and reopens the
    // word ('\''), so "it's" becomes 'it'\''s'. Without a folder the script changes to "$HOME",
    // left in double quotes so the shell expands it.
    EXPECT_EQ(launcher_script("/opt/homebrew/bin/claude", std::filesystem::path("/Users/u/it's")),
              "#!/bin/sh\ncd '/Users/u/it'\\''s' || exit 1\nexec '/opt/homebrew/bin/claude'\n");
    EXPECT_EQ(launcher_script("/usr/local/bin/codex", std::nullopt),
              "#!/bin/sh\ncd \"$HOME\" || exit 1\nexec '/usr/local/bin/codex'\n");
    // Letters and hyphens stay; other characters, such as the dot in "a.b", become underscores, as
    // these three expectations show.
    EXPECT_EQ(launcher_file_name("oh-my-pi"), "oh-my-pi.command");
    EXPECT_EQ(launcher_file_name("a.b"), "a_b.command");
    EXPECT_EQ(launcher_file_name("x\xC3\xA9/"), "x__.command");
    // The private form first deletes its own file and then its folder, so once a terminal runs it
    // no launch folder remains. The quote in the folder name is escaped as in any other path.
    EXPECT_EQ(private_launcher_script("/run/u/zavo-desktop-launch-a'b/codex.command",
                                      "/usr/local/bin/codex", std::nullopt),
              "#!/bin/sh\n"
              "rm -f -- '/run/u/zavo-desktop-launch-a'\\''b/codex.command' && "
              "rmdir -- '/run/u/zavo-desktop-launch-a'\\''b'\n"
              "cd \"$HOME\" || exit 1\nexec '/usr/local/bin/codex'\n");
}

// The project folder's name has an apostrophe, so this checks the quoting end to end. Terminal is
// given the launcher, the file holds exactly the script launcher_script builds, and only its owner
// may run it.
TEST_F(Launch, ToolOpensInTerminalWithItsLauncher) {
    fake("claude");
    std::filesystem::path project = home.path() / "it's";
    std::filesystem::create_directories(project);
    EXPECT_EQ(launch_message("claude-code", project.string()), "claude started in Terminal.");

    std::filesystem::path launcher = launcher_dir() / "claude-code.command";
    EXPECT_EQ(calls(), "open -a Terminal " + launcher.string() + "\n");
    EXPECT_EQ(test::read_file(launcher), launcher_script(bin() / "claude", project));
    EXPECT_NE(test::read_file(launcher).find("'\\''s' || exit 1\n"), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(launcher_dir()), {}), 1);
}

// The rows run one after another on one fixture, so each row first deletes the three fakes that
// earlier rows may have left.
TEST_F(Launch, LaunchRows) {
    std::filesystem::path gone = home.path() / "deleted";
    struct Row {
        const char* name;
        std::vector<const char*> programs;  // fakes present
        const char* id;
        std::optional<std::string> cwd;
        const char* message;
    };
    // When both mcode and minimax exist, mcode is chosen, and a blank folder counts as none. An
    // unknown id, a missing program and a deleted folder each give their own error. The desktop
    // app reports the deleted folder even though it is not installed, so the folder is checked
    // first.
    const Row rows[] = {
        {"second program",
         {"minimax"},
         "minimax-code",
         std::nullopt,
         "minimax started in Terminal."},
        {"first program wins",
         {"mcode", "minimax"},
         "minimax-code",
         std::nullopt,
         "mcode started in Terminal."},
        {"blank folder is home", {"codex"}, "codex", "   ", "codex started in Terminal."},
        {"nothing installed",
         {},
         "minimax-code",
         std::nullopt,
         "error: mcode or minimax is not installed"},
        {"unknown tool", {}, "nope", std::nullopt, "error: unsupported tool: nope"},
        {"folder gone",
         {"codex"},
         "codex",
         gone.string(),
         "error: The selected project folder no longer exists."},
        {"folder gone, desktop app",
         {},
         "claude-desktop",
         gone.string(),
         "error: The selected project folder no longer exists."},
        {"desktop app missing",
         {},
         "claude-desktop",
         std::nullopt,
         "error: Claude Desktop is not installed or its executable was not found"},
    };
    for (const Row& row : rows) {
        for (const char* program : {"mcode", "minimax", "codex"})
            std::filesystem::remove(bin() / program);
        for (const char* program : row.programs) fake(program);
        EXPECT_EQ(launch_message(row.id, row.cwd), row.message) << row.name;
    }
    // The codex launcher still holds the home-folder script from the blank-folder row, so the
    // later row with a deleted folder failed before rewriting it.
    EXPECT_EQ(test::read_file(launcher_dir() / "codex.command"),
              launcher_script(bin() / "codex", std::nullopt));
}

TEST_F(Launch, OpenerFailures) {
    fake("codex");
    // A fake that exits 1 makes open start but fail.
    fake("open", "exit 1\n");
    EXPECT_EQ(launch_message("codex"), "error: could not start the tool in Terminal");
    // The launcher written before the failure stays.
    EXPECT_TRUE(std::filesystem::exists(launcher_dir() / "codex.command"));
    // With no open at all the process cannot be started, and the error carries the system's text
    // for ENOENT, os error 2.
    std::filesystem::remove(bin() / "open");
    EXPECT_EQ(launch_message("codex"),
              "error: could not open Terminal: No such file or directory (os error 2)");
}

// Under umask 0, a mode left to the defaults would be wider than 0700, so 0700 on both shows the
// modes are set explicitly. The umask is restored right after the launch, before any assertion can
// return early. The mask 07777 also requires the setuid, setgid and sticky bits to be clear.
TEST_F(Launch, TheLauncherFolderIsPrivateWhateverTheUmask) {
    fake("codex");
    mode_t saved = ::umask(0);
    std::string message = launch_message("codex");
    ::umask(saved);
    EXPECT_EQ(message, "codex started in Terminal.");
    struct stat info;
    ASSERT_EQ(::lstat(launcher_dir().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat((launcher_dir() / "codex.command").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(Launch, AMissingTemporaryDirectoryIsMadePrivateWhateverTheUmask) {
    // TMPDIR names a folder that is not there yet, nor its parent.
    fake("codex");
    // Neither this folder nor its parent exists, so the launch must create three levels, and each
    // must end up 0700.
    const std::filesystem::path missing = home.path() / "gone" / "tmp";
    Environment e = env();
    e.vars->set("TMPDIR", missing.string());
    mode_t saved = ::umask(0);
    std::string message = launch_message_in(e, "codex", std::nullopt);
    ::umask(saved);
    EXPECT_EQ(message, "codex started in Terminal.");
    for (const auto& made : {missing.parent_path(), missing, missing / "zavo-desktop-launch"}) {
        struct stat info;
        ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
    EXPECT_EQ(calls(), "open -a Terminal " +
                           (missing / "zavo-desktop-launch/codex.command").string() + "\n");
}

TEST_F(Launch, AnOpenFolderOfOursIsClosedAndNothingInItIsTrusted) {
    // Left open by an older build, with a link at the launcher's name that
    // someone else put there meanwhile.
    fake("codex");
    // A folder with the launcher folder's name that everyone may write to, holding a link at the
    // launcher's file name that points to a file outside it.
    std::filesystem::create_directories(launcher_dir());
    ::chmod(launcher_dir().c_str(), 0777);
    std::filesystem::path elsewhere = home.path() / "elsewhere";
    test::write_file(elsewhere, "untouched");
    std::filesystem::create_symlink(elsewhere, launcher_dir() / "codex.command");

    EXPECT_EQ(launch_message("codex"), "codex started in Terminal.");
    struct stat info;
    ASSERT_EQ(::lstat(launcher_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // lstat does not follow links, so a regular file here means the link was replaced rather than
    // written through; the file it pointed to keeps its text.
    ASSERT_EQ(::lstat((launcher_dir() / "codex.command").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(test::read_file(launcher_dir() / "codex.command"),
              launcher_script(bin() / "codex", std::nullopt));
    EXPECT_EQ(test::read_file(elsewhere), "untouched");
}

// Each case puts something other than a private folder at the launcher folder's name. The launch
// must refuse it without writing anywhere or calling open.
TEST_F(Launch, ALinkOrAnotherUsersFolderIsRefused) {
    fake("codex");
    std::filesystem::path theirs = home.path() / "theirs";
    std::filesystem::create_directories(theirs);
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: cannot be made here
        std::string error;
    };
    const std::string shown = launcher_dir().string();
    const Case cases[] = {
        {"a link to a folder",
         [&] {
             std::filesystem::create_directory_symlink(theirs, launcher_dir());
             return true;
         },
         shown + " is not a directory"},
        {"a file",
         [&] {
             test::write_file(launcher_dir(), "");
             return true;
         },
         shown + " is not a directory"},
        {"another user's folder",
         [&] {
             // Giving a folder to another user needs root, so without root this case is skipped.
             if (::geteuid() != 0) return false;
             std::filesystem::create_directories(launcher_dir());
             ::chmod(launcher_dir().c_str(), 0777);
             return ::chown(launcher_dir().c_str(), 65534, 65534) == 0;
         },
         shown + " belongs to another user"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case made, so each case starts with nothing at that name.
        std::filesystem::remove_all(launcher_dir());
        if (!c.make()) continue;
        EXPECT_EQ(launch_message("codex"), "error: could not create launcher directory: " + c.error)
            << c.what;
        // Nothing was written through the link into the other folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(theirs), {}), 0) << c.what;
        EXPECT_EQ(calls().find("open"), std::string::npos) << c.what;
    }
    // Removes what the last case left at that name.
    std::filesystem::remove_all(launcher_dir());
}

// The Linux form: the terminal window is started on its own and may read
// its launcher later, in a temporary directory that every user shares.
class LinuxLaunch : public Launch {
protected:
    LinuxLaunch() {
        fake("grok");
        // The fake terminal notes the launcher it was given.
        fake("x-terminal-emulator");
    }

    // A Linux platform, with the fakes placed ahead of the system folders on PATH so the fake
    // terminal's shell commands still find the usual tools.
    Environment linux_env() {
        Environment e = env();
        e.platform = make_linux_platform(std::nullopt);
        e.vars->set("PATH", bin().string() + ":/usr/bin:/bin");
        return e;
    }

    // The launcher paths the fake terminal was given, once it has noted
    // `count` of them.
    std::vector<std::filesystem::path> terminal_launchers(std::size_t count) {
        // The terminal runs on its own, so its line may appear late. This rereads the log every 10
        // ms, up to 1000 times, and returns whatever it found, which may be fewer than asked.
        std::vector<std::filesystem::path> found;
        for (int wait = 0; wait < 1000; ++wait) {
            found.clear();
            std::istringstream lines(calls());
            std::string line;
            // Each such line holds the terminal's name, -e and one launcher path; the path is
            // everything after this lead.
            const std::string lead = "x-terminal-emulator -e ";
            while (std::getline(lines, line))
                if (line.starts_with(lead)) found.emplace_back(line.substr(lead.size()));
            if (found.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return found;
    }

    // The launch folders in the temporary directory.
    std::set<std::filesystem::path> launch_folders() const {
        // Both the shared name and the per-launch "zavo-desktop-launch-" folders match this
        // prefix.
        std::set<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(tmp()))
            if (entry.path().filename().string().starts_with("zavo-desktop-launch"))
                found.insert(entry.path());
        return found;
    }

    // What a file holds once it exists (its writer moves it into place
    // whole), or "" after 20 s.
    static std::string wait_for_file(const std::filesystem::path& file) {
        // Polls every 10 ms. A file is read only once it exists, and because the writer moves it
        // into place, it is then complete.
        for (auto until = Clock::now() + 20s; Clock::now() < until;
             std::this_thread::sleep_for(10ms))
            if (std::filesystem::exists(file)) return test::read_file(file);
        return "";
    }

    // Shell words that write what `command` prints to `file`, whole.
    static std::string written_to(const std::string& command, const std::filesystem::path& file) {
        // The text goes to a .part file and is then renamed onto the name, so a reader never sees
        // it half written. Example: "echo hi" and /t/s give "(echo hi) > '/t/s.part'; mv
        // '/t/s.part' '/t/s'".
        return "(" + command + ") > '" + file.string() + ".part'; mv '" + file.string() +
               ".part' '" + file.string() + "'\n";
    }

    // The launcher is ours alone: a file and its folder, both ours and 0700,
    // the folder made for it.
    static void expect_private(const std::filesystem::path& launcher) {
        // Uses lstat on both, so a link at either place fails the type check. Ownership is
        // compared with the effective user id. The folder name must carry the per-launch prefix
        // with its trailing hyphen, unlike the shared macOS name.
        struct stat file {
        }, folder{};
        ASSERT_EQ(::lstat(launcher.c_str(), &file), 0) << launcher;
        ASSERT_EQ(::lstat(launcher.parent_path().c_str(), &folder), 0) << launcher;
        EXPECT_TRUE(S_ISREG(file.st_mode)) << launcher;
        EXPECT_TRUE(S_ISDIR(folder.st_mode)) << launcher;
        EXPECT_EQ(file.st_mode & 07777, 0700u) << launcher;
        EXPECT_EQ(folder.st_mode & 07777, 0700u) << launcher;
        EXPECT_EQ(file.st_uid, ::geteuid());
        EXPECT_EQ(folder.st_uid, ::geteuid());
        EXPECT_TRUE(launcher.parent_path().filename().string().starts_with("zavo-desktop-launch-"))
            << launcher;
        EXPECT_EQ(launcher.filename(), "grok-build.command");
    }
};

// Two launches with different folders must give two distinct launcher paths. Each script is
// matched against the private script for either project, and the set of matched projects must hold
// both, so each launcher leads to one project.
TEST_F(LinuxLaunch, EachLaunchHasItsOwnPrivateLauncherWhateverTheUmask) {
    std::filesystem::path first = home.path() / "first", second = home.path() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    // The umask is 0 around both launches and restored before the checks.
    mode_t saved = ::umask(0);
    std::string one = launch_message_in(linux_env(), "grok-build", first.string());
    std::string two = launch_message_in(linux_env(), "grok-build", second.string());
    ::umask(saved);
    EXPECT_EQ(one, "grok started in Terminal.");
    EXPECT_EQ(two, "grok started in Terminal.");

    auto launchers = terminal_launchers(2);
    ASSERT_EQ(launchers.size(), 2u) << calls();
    // The terminals may start in either order; each has its own file with
    // its own folder in it.
    ASSERT_NE(launchers[0], launchers[1]);
    std::set<std::filesystem::path> folders;
    for (const auto& launcher : launchers) {
        expect_private(launcher);
        EXPECT_EQ(launcher.parent_path().parent_path(), tmp());
        std::string script = test::read_file(launcher);
        for (const auto& folder : {first, second})
            if (script == private_launcher_script(launcher, bin() / "grok", folder))
                folders.insert(folder);
    }
    EXPECT_EQ(folders, (std::set<std::filesystem::path>{first, second}));
}

TEST_F(LinuxLaunch, ALaunchLeavesNoFolderOnceItsLauncherHasRunAndRemovesNoOther) {
    // The terminal runs its launcher once told to; until then it only notes
    // it, like a terminal that has yet to read it.
    const std::filesystem::path go = home.path() / "terminals-run";
    // Until the go file exists, this terminal only logs its call. Afterwards it execs its second
    // argument, the launcher path that follows -e.
    test::write_executable(bin() / "x-terminal-emulator",
                           "if [ -e '" + go.string() +
                               "' ]; then exec \"$2\"; fi\n"
                               "echo \"x-terminal-emulator $*\" >> '" +
                               log().string() + "'\n");
    const std::filesystem::path ran_in = home.path() / "ran-in";
    // The fake tool appends its physical working directory, so each run adds one line naming the
    // folder the launcher changed to.
    fake("grok", "pwd -P >> '" + ran_in.string() + "'\n");
    std::filesystem::path first = home.path() / "first", second = home.path() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);

    EXPECT_EQ(launch_message_in(linux_env(), "grok-build", first.string()),
              "grok started in Terminal.");
    auto waiting = terminal_launchers(1);
    ASSERT_EQ(waiting.size(), 1u) << calls();

    // From here on, terminals run their launchers at once, so only the second launch runs now.
    test::write_file(go, "");
    EXPECT_EQ(launch_message_in(linux_env(), "grok-build", second.string()),
              "grok started in Terminal.");
    // Waits up to about 20 s for the file to reach count lines, then returns what it has.
    auto ran_lines = [&](std::size_t count) {
        for (int wait = 0; wait < 2000; ++wait) {
            std::string text = test::read_file(ran_in);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return test::read_file(ran_in);
    };
    // pwd -P prints the path with links resolved, hence the canonical form.
    EXPECT_EQ(ran_lines(1), std::filesystem::canonical(second).string() + "\n");
    // The second launch's folder went with its launcher; the first one's,
    // not yet run, is still there as it was.
    EXPECT_EQ(launch_folders(), std::set<std::filesystem::path>{waiting[0].parent_path()});
    // The waiting launcher and its folder are still intact and private.
    expect_private(waiting[0]);

    // Its terminal gets to it at last.
    ProcessRequest late;
    // Runs the first launcher directly, as its terminal would. It needs no bin folder on PATH,
    // since the script execs the tool by its full path.
    late.program = waiting[0];
    late.env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string()};
    late.timeout = std::chrono::seconds(60);
    auto ran = run_process(late);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->success()) << ran->stderr_text;
    // The first launch then runs in its own folder, and its launcher removes that folder too,
    // leaving none.
    EXPECT_EQ(ran_lines(2), std::filesystem::canonical(second).string() + "\n" +
                                std::filesystem::canonical(first).string() + "\n");
    EXPECT_EQ(launch_folders(), std::set<std::filesystem::path>{});
}

TEST_F(LinuxLaunch, ALaunchWhoseTerminalCannotStartLeavesNoFolder) {
    // With the terminal gone and PATH holding only bin, no terminal can be started.
    std::filesystem::remove(bin() / "x-terminal-emulator");
    Environment e = linux_env();
    e.vars->set("PATH", bin().string());
    EXPECT_EQ(launch_message_in(e, "grok-build", std::nullopt),
              "error: could not start the tool in Terminal");
    // Empty: the folder made for the launcher was removed again when the start failed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp()), {}), 0);
}

TEST_F(LinuxLaunch, ATerminalThatFailsAtOnceIsAFailureAndLeavesNoFolder) {
    // The terminal is the window itself: an end within the first moments is
    // its answer; one that keeps running is left to run, not waited for.
    const std::filesystem::path pid_file = home.path() / "terminal.pid";
    // Each case swaps in a different fake terminal script and states the expected message and
    // whether the launch folder should remain.
    struct Case {
        const char* what;
        std::string terminal;
        const char* message;
        bool folder_stays;  // the launcher waits for its terminal to run it
    };
    // A terminal that exits 0 has handed its window to something else. The launch therefore counts
    // as started, and the launcher keeps its folder until it runs. A terminal that keeps running
    // is also a success.
    const Case cases[] = {
        {"exits 3 at once", "exit 3\n", "error: could not start the tool in Terminal", false},
        {"ended by a signal", "kill -TERM $$\n", "error: could not start the tool in Terminal",
         false},
        {"exits 0, its window run elsewhere", "exit 0\n", "grok started in Terminal.", true},
        {"keeps running", "echo $$ > '" + pid_file.string() + "'; exec sleep 600\n",
         "grok started in Terminal.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Folders kept by earlier cases are cleared, so the count below belongs to this case
        // alone.
        for (const auto& folder : launch_folders()) std::filesystem::remove_all(folder);
        fake("x-terminal-emulator", c.terminal);
        auto started_at = Clock::now();
        EXPECT_EQ(launch_message_in(linux_env(), "grok-build", std::nullopt), c.message);
        // Far less than the terminal's own life, whatever the load.
        EXPECT_LT(Clock::now() - started_at, 60s);
        auto folders = launch_folders();
        EXPECT_EQ(folders.size(), c.folder_stays ? 1u : 0u);
        if (c.folder_stays && !folders.empty())
            expect_private(*folders.begin() / "grok-build.command");
    }

    // The terminal left running is collected once it ends: no zombie stays.
    const pid_t terminal = std::stoi(wait_for_file(pid_file));
    ASSERT_EQ(::kill(terminal, SIGKILL), 0);
    bool gone = false;
    for (auto until = Clock::now() + 20s; !gone && Clock::now() < until;
         std::this_thread::sleep_for(20ms))
        gone = ::kill(terminal, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone);
}

TEST_F(LinuxLaunch, TheTerminalStartsOnItsOwnWithEverySignalAtItsDefault) {
    // The fake terminal notes what a program it starts would inherit from
    // it (signals 32 and 33 left out: glibc keeps them for itself, and its
    // spawn leaves them ignored until the C library sets them up), and its
    // session and process ids.
    const std::filesystem::path state = home.path() / "terminal-state";
    // The grep child prints the blocked and ignored signal masks it inherited, in hex. Field 6 of
    // /proc/$$/stat is the shell's session id, printed next to the shell's own pid.
    fake("x-terminal-emulator", written_to("grep -E '^Sig(Blk|Ign):' /proc/self/status; "
                                           "echo \"$(cut -d' ' -f6 /proc/$$/stat) $$\"",
                                           state));
    EXPECT_EQ(launch_message_in(linux_env(), "grok-build", std::nullopt),
              "grok started in Terminal.");
    std::istringstream lines(wait_for_file(state));
    std::map<std::string, unsigned long long> signals;
    std::string name, value;
    // Reads at most the two mask lines.
    for (int k = 0; k < 2 && lines >> name >> value; ++k)
        signals[name] = std::stoull(value, nullptr, 16) & ~((1ull << 31) | (1ull << 32));
    EXPECT_EQ(signals, (std::map<std::string, unsigned long long>{{"SigBlk:", 0}, {"SigIgn:", 0}}));
    // A session of its own: an interrupt or a hang-up of the terminal the
    // app was started from does not close the tool's window.
    std::string session, pid;
    ASSERT_TRUE(lines >> session >> pid);
    // A session id equal to its own pid means the terminal leads its own session.
    EXPECT_EQ(session, pid);
}

TEST_F(LinuxLaunch, AFolderWhoseNameIsNotUtf8IsWrittenAsItsBytes) {
    // A Latin-1 home, with the tool in it and a project folder in it.
    const std::filesystem::path latin = home.path() / "Jos\xE9";
    const std::filesystem::path project = latin / "proj\xE9t";
    std::filesystem::create_directories(project);
    const std::filesystem::path tool = latin / ".grok/bin/grok";
    const std::filesystem::path ran_in = home.path() / "ran-in";
    test::write_executable(tool, "pwd -P > '" + ran_in.string() + "'\n");
    // Removed from bin, so the only grok is the one under the new home.
    std::filesystem::remove(bin() / "grok");
    // The terminal runs its launcher, keeping a copy of it.
    const std::filesystem::path copy = home.path() / "launcher-copy";
    const std::filesystem::path status = home.path() / "launcher-status";
    // The terminal copies the launcher for inspection, then runs it with /bin/sh and writes its
    // exit status through written_to.
    fake("x-terminal-emulator",
         "cp \"$2\" '" + copy.string() + "'\n" + written_to("/bin/sh \"$2\"; echo $?", status));

    Environment e = linux_env();
    e.home = latin;
    e.vars->set("HOME", latin.string());
    EXPECT_EQ(launch_message_in(e, "grok-build", project.string()), "grok started in Terminal.");
    // Status 0 means the cd into the project succeeded and the tool ran.
    ASSERT_EQ(wait_for_file(status), "0\n") << test::read_file(copy);
    const std::string canonical = std::filesystem::canonical(project).string();
    EXPECT_EQ(test::read_file(ran_in), canonical + "\n");
    const std::string script = test::read_file(copy);
    // The script names the folder and the tool by exactly their bytes, quoted as shell_quote
    // quotes them.
    EXPECT_NE(script.find("\ncd " + shell_quote(canonical) + " || exit 1\n"), std::string::npos)
        << script;
    EXPECT_NE(script.find("\nexec " + shell_quote(tool.string()) + "\n"), std::string::npos)
        << script;
}

TEST_F(LinuxLaunch, ASquattedSharedFolderIsNoObstacle) {
    // Another user made the shared folder name first (a link to a folder of
    // theirs, when the test cannot give a folder away).
    std::filesystem::path squatted = tmp() / "zavo-desktop-launch";
    std::filesystem::path theirs = home.path() / "theirs";
    std::filesystem::create_directories(theirs);
    if (::geteuid() == 0) {
        std::filesystem::create_directories(squatted);
        ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
        ::chmod(squatted.c_str(), 0777);
    } else {
        std::filesystem::create_directory_symlink(theirs, squatted);
    }
    EXPECT_EQ(launch_message_in(linux_env(), "grok-build", std::nullopt),
              "grok started in Terminal.");
    // The launch used its own folder, not the squatted name. That name stays empty, and so does
    // the folder the link points to.
    auto launchers = terminal_launchers(1);
    ASSERT_EQ(launchers.size(), 1u) << calls();
    expect_private(launchers[0]);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(squatted), {}), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(theirs), {}), 0);
}

TEST_F(LinuxLaunch, UnderTheRuntimeDirectoryWhenItIsSet) {
    struct Case {
        const char* what;
        std::optional<std::string> runtime;
        std::filesystem::path base;
    };
    std::filesystem::path runtime = home.path() / "run";
    std::filesystem::create_directories(runtime);
    // Only an absolute XDG_RUNTIME_DIR becomes the base; an empty or relative value falls back to
    // the temporary directory.
    const Case cases[] = {
        {"set", runtime.string(), runtime},
        {"empty", "", tmp()},
        {"relative", "run", tmp()},
    };
    std::size_t launched = 0;
    for (const Case& c : cases) {
        Environment e = linux_env();
        if (c.runtime) e.vars->set("XDG_RUNTIME_DIR", *c.runtime);
        EXPECT_EQ(launch_message_in(e, "grok-build", std::nullopt), "grok started in Terminal.")
            << c.what;
        // The log keeps every earlier terminal call, so the count grows by one each case, and the
        // newest launcher is last.
        auto launchers = terminal_launchers(++launched);
        ASSERT_EQ(launchers.size(), launched) << c.what;
        expect_private(launchers.back());
        EXPECT_EQ(launchers.back().parent_path().parent_path(), c.base) << c.what;
    }
}

TEST_F(Launch, DesktopApps) {
    // launch_codex_desktop does not rewrite PATH: "open" is on the user's PATH.
    Environment e = env();
    // The user's sys folder comes first on PATH and bin, where the fake open is, comes after it.
    e.vars->set("PATH", (home.path() / "sys").string() + ":" + bin().string());
    // Until Codex.app exists under the macOS root, the Codex desktop launch fails before calling
    // open.
    EXPECT_EQ(launch_codex_desktop(e).error(), "Codex desktop app is not installed");
    std::filesystem::create_directories(root.path() / "Applications/Codex.app");
    std::filesystem::create_directories(root.path() / "Applications/Claude.app");
    auto codex = launch_codex_desktop(e);
    ASSERT_TRUE(codex.ok()) << codex.error();
    EXPECT_EQ(codex->message, "Codex desktop app opened.");
    EXPECT_EQ(launch_message("claude-desktop"), "Claude Desktop opened.");
    // Each app is opened by its full path under the root.
    EXPECT_EQ(calls(), "open -a " + (root.path() / "Applications/Codex.app").string() +
                           "\nopen -a " + (root.path() / "Applications/Claude.app").string() +
                           "\n");
    fake("open", "exit 1\n");
    // An open that exits 1 gives a generic error; a missing open gives the system's text, as with
    // the Terminal launches.
    EXPECT_EQ(launch_message("claude-desktop"), "error: desktop app could not be opened");
    std::filesystem::remove(bin() / "open");
    EXPECT_EQ(launch_codex_desktop(e).error(),
              "could not open desktop app: No such file or directory (os error 2)");
}

TEST_F(Launch, PickFolderAsksTheDialog) {
    Environment e = env();
    // Without a folder_dialog nothing is asked, and the answer is nullopt.
    EXPECT_EQ(pick_folder(e, std::nullopt, std::nullopt), std::nullopt);  // no dialog

    std::vector<FolderDialogRequest> asked;
    std::optional<std::filesystem::path> answer = home.path() / "chosen";
    e.folder_dialog = [&](const FolderDialogRequest& request) {
        asked.push_back(request);
        return answer;
    };
    std::filesystem::path file = home.path() / "file.txt";
    test::write_file(file, "x");
    // An existing folder becomes the dialog's start; a file path or a blank string gives no start.
    // A missing title gets the default, while an empty title is passed on as empty.
    EXPECT_EQ(pick_folder(e, home.path().string(), std::nullopt), answer->string());
    EXPECT_EQ(pick_folder(e, file.string(), ""), answer->string());
    EXPECT_EQ(pick_folder(e, "  ", "Choose"), answer->string());
    answer.reset();
    // A dialog that returns nothing is a cancel; all four calls reached the dialog.
    EXPECT_EQ(pick_folder(e, std::nullopt, std::nullopt), std::nullopt);  // cancelled
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].title, "Select project folder");
    EXPECT_EQ(asked[0].start, home.path());
    EXPECT_EQ(asked[1].title, "");
    EXPECT_EQ(asked[1].start, std::nullopt);  // a file: the dialog's own default
    EXPECT_EQ(asked[2].title, "Choose");
    EXPECT_EQ(asked[2].start, std::nullopt);
}

TEST_F(Launch, PickFolderHandsTheButtonLabelsToTheDialog) {
    Environment e = env();
    std::vector<FolderDialogRequest> asked;
    e.folder_dialog = [&](const FolderDialogRequest& request) {
        asked.push_back(request);
        return std::optional<std::filesystem::path>{};
    };
    // The labels are passed in accept, then cancel, order.
    pick_folder(e, std::nullopt, "Elegir carpeta", {"Seleccionar", "Cancelar"});
    pick_folder(e, std::nullopt, "Choose", {});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].accept_label, "Seleccionar");
    EXPECT_EQ(asked[0].cancel_label, "Cancelar");
    // Without labels the dialog keeps its own words.
    EXPECT_EQ(asked[1].accept_label, "");
    EXPECT_EQ(asked[1].cancel_label, "");
}

TEST_F(Launch, CodexInsideTheDesktopAppIsNotTheCommandLineProgram) {
    // A codex inside the desktop app's Resources folder is on PATH but must not count as the
    // command-line program, so the launch fails without calling open.
    std::filesystem::path resources = root.path() / "Applications/Codex.app/Contents/Resources";
    test::write_executable(resources / "codex");
    Environment e = env();
    e.vars->set("PATH", (home.path() / "sys").string() + ":" + resources.string());
    auto result = launch(e, "codex", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "codex is not installed");
    EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace kelvara::installer
