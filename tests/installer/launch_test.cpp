// Launching: the launcher script's bytes and file, the Terminal and desktop
// app openers, the project folder checks and pick_folder.
#include "installer/launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

class Launch : public ToolMachine {
protected:
    Launch() { fake("open"); }

    std::filesystem::path launcher_dir() const { return tmp() / "zavo-desktop-launch"; }

    std::string launch_message(const std::string& id, std::optional<std::string> cwd = {}) {
        auto result = launch(env(), id, cwd);
        if (!result) return "error: " + result.error();
        return result->message;
    }
};

TEST(LauncherScript, ExactBytes) {
    EXPECT_EQ(launcher_script("/opt/homebrew/bin/claude", std::filesystem::path("/Users/u/it's")),
              "#!/bin/sh\ncd '/Users/u/it'\\''s' || exit 1\nexec '/opt/homebrew/bin/claude'\n");
    EXPECT_EQ(launcher_script("/usr/local/bin/codex", std::nullopt),
              "#!/bin/sh\ncd \"$HOME\" || exit 1\nexec '/usr/local/bin/codex'\n");
    EXPECT_EQ(launcher_file_name("oh-my-pi"), "oh-my-pi.command");
    EXPECT_EQ(launcher_file_name("a.b"), "a_b.command");
    EXPECT_EQ(launcher_file_name("x\xC3\xA9/"), "x__.command");
}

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

TEST_F(Launch, LaunchRows) {
    std::filesystem::path gone = home.path() / "deleted";
    struct Row {
        const char* name;
        std::vector<const char*> programs;  // fakes present
        const char* id;
        std::optional<std::string> cwd;
        const char* message;
    };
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
    EXPECT_EQ(test::read_file(launcher_dir() / "codex.command"),
              launcher_script(bin() / "codex", std::nullopt));
}

TEST_F(Launch, OpenerFailures) {
    fake("codex");
    fake("open", "exit 1\n");
    EXPECT_EQ(launch_message("codex"), "error: could not start the tool in Terminal");
    // The launcher written before the failure stays.
    EXPECT_TRUE(std::filesystem::exists(launcher_dir() / "codex.command"));
    std::filesystem::remove(bin() / "open");
    EXPECT_EQ(launch_message("codex"),
              "error: could not open Terminal: No such file or directory (os error 2)");
}

TEST_F(Launch, LauncherFolderOpenToOthersIsRefused) {
    fake("codex");
    std::filesystem::create_directories(launcher_dir());
    ::chmod(launcher_dir().c_str(), 0777);
    EXPECT_EQ(launch_message("codex").rfind("error: could not create launcher directory: ", 0), 0u);
    EXPECT_EQ(calls().find("open"), std::string::npos);
}

TEST_F(Launch, DesktopApps) {
    // launch_codex_desktop does not rewrite PATH: "open" is on the user's PATH.
    Environment e = env();
    e.vars->set("PATH", (home.path() / "sys").string() + ":" + bin().string());
    EXPECT_EQ(launch_codex_desktop(e).error(), "Codex desktop app is not installed");
    std::filesystem::create_directories(root.path() / "Applications/Codex.app");
    std::filesystem::create_directories(root.path() / "Applications/Claude.app");
    auto codex = launch_codex_desktop(e);
    ASSERT_TRUE(codex.ok()) << codex.error();
    EXPECT_EQ(codex->message, "Codex desktop app opened.");
    EXPECT_EQ(launch_message("claude-desktop"), "Claude Desktop opened.");
    EXPECT_EQ(calls(), "open -a " + (root.path() / "Applications/Codex.app").string() +
                           "\nopen -a " + (root.path() / "Applications/Claude.app").string() +
                           "\n");
    fake("open", "exit 1\n");
    EXPECT_EQ(launch_message("claude-desktop"), "error: desktop app could not be opened");
    std::filesystem::remove(bin() / "open");
    EXPECT_EQ(launch_codex_desktop(e).error(),
              "could not open desktop app: No such file or directory (os error 2)");
}

TEST_F(Launch, PickFolderAsksTheDialog) {
    Environment e = env();
    EXPECT_EQ(pick_folder(e, std::nullopt, std::nullopt), std::nullopt);  // no dialog

    std::vector<FolderDialogRequest> asked;
    std::optional<std::filesystem::path> answer = home.path() / "chosen";
    e.folder_dialog = [&](const FolderDialogRequest& request) {
        asked.push_back(request);
        return answer;
    };
    std::filesystem::path file = home.path() / "file.txt";
    test::write_file(file, "x");
    EXPECT_EQ(pick_folder(e, home.path().string(), std::nullopt), answer->string());
    EXPECT_EQ(pick_folder(e, file.string(), ""), answer->string());
    EXPECT_EQ(pick_folder(e, "  ", "Choose"), answer->string());
    answer.reset();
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
