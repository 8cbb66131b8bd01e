// install_agent: every route, with the exact command lines that reach the
// tools' update commands, the vendor scripts and npm.
#include "installer/tool_install.hpp"

#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

// Fixture for install_or_update. Each test starts with fake open and curl programs and a vendor
// script on disk, and every fake appends its command line to the log, so a test can assert the
// exact calls that were made. The curl fake takes the value after -o and copies vendor.sh there,
// so the script last written with vendor_script is what the downloaded installer runs.
class InstallAgent : public ToolMachine {
protected:
    InstallAgent() {
        fake("open");
        // curl writes the vendor script (vendor.sh of the test) to its -o file.
        fake("curl",
             "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=$2; fi; shift; done\n"
             "cp '" +
                 (home.path() / "vendor.sh").string() + "' \"$out\"\n");
        // The default script logs the line "vendor ran", which calls_of("vendor") finds to show
        // that the downloaded script actually ran.
        vendor_script("echo vendor ran >> '" + log().string() + "'\n");
    }

    // Overwrites vendor.sh. curl copies it at the moment it is called, so a change made before an
    // install takes effect on the next download.
    void vendor_script(const std::string& body) {
        test::write_file(home.path() / "vendor.sh", body);
    }

    // The logged lines that begin with `program`.
    std::vector<std::string> calls_of(const std::string& program) const {
        std::vector<std::string> out;
        std::string all = calls();
        std::size_t start = 0;
        // Walks the log one line at a time. A last line without a newline is taken whole, because
        // find gives npos and substr runs to the end, and start then jumps to the size to end the
        // loop. An empty log gives no lines.
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            std::string line = all.substr(start, end - start);
            // Matches the exact name or the name followed by a blank. For "npm", a line like "npm
            // install -g x" matches, but a line from a program named "npmx" does not.
            if (line == program || line.rfind(program + " ", 0) == 0) out.push_back(line);
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

    // Folds both outcomes into one string, either the message or "error: " plus the error text, so
    // each test compares a single value. A success must also carry ok.
    std::string install(const std::string& id) {
        auto result = install_or_update(env(), id);
        if (!result) return "error: " + result.error();
        EXPECT_TRUE(result->ok);
        return result->message;
    }
};

// Ids are matched exactly as given. A different case or a leading blank is refused with the id
// echoed back, and no fake program is called.
TEST_F(InstallAgent, UnknownIdsAreRefused) {
    EXPECT_EQ(install("Codex"), "error: unsupported tool: Codex");
    EXPECT_EQ(install(" codex"), "error: unsupported tool:  codex");
    EXPECT_EQ(calls(), "");
}

TEST_F(InstallAgent, ClaudeDesktopOpensTheDownloadPage) {
    EXPECT_EQ(install("claude-desktop"),
              "Opened the Claude Desktop download page. Install it, then reopen ZAVO Desktop.");
    EXPECT_EQ(calls(), "open https://claude.ai/download\n");
    // With open now exiting 1, the answer is an error that starts with the fixed prefix; the rest
    // of the text is not pinned down.
    fake("open", "exit 1\n");
    EXPECT_EQ(install("claude-desktop")
                  .rfind("error: could not open the Claude Desktop download page: ", 0),
              0u);
}

TEST_F(InstallAgent, InstalledToolsRunTheirOwnUpdateCommand) {
    struct Row {
        const char* id;
        const char* program;
        const char* update_call;
        const char* message;
    };
    const Row rows[] = {
        {"codex", "codex", "codex update", "Codex has been updated."},
        {"openclaw", "openclaw", "openclaw update --yes", "OpenClaw has been updated."},
        {"kimi-code", "kimi", "kimi upgrade --yes", "Kimi Code has been updated."},
        {"oh-my-pi", "omp", "omp update", "Oh My Pi has been updated."},
    };
    // The log is removed for each row so calls_of sees only that row's calls. The empty curl list
    // shows that a working update command skips the vendor script.
    for (const Row& row : rows) {
        std::filesystem::remove(log());
        fake(row.program);
        EXPECT_EQ(install(row.id), row.message) << row.id;
        EXPECT_EQ(calls_of(row.program), std::vector<std::string>{row.update_call}) << row.id;
        EXPECT_TRUE(calls_of("curl").empty()) << row.id;
    }
}

TEST_F(InstallAgent, FailedUpdateFallsBackToTheVendorScript) {
    // The update fails; the program still answers its version.
    fake("codex", "[ \"$1\" = --version ] && { echo codex-cli 0.50.0; exit 0; }\nexit 1\n");
    // The codex update fails but --version still answers, so the vendor script route runs and its
    // message differs from the one after an update.
    EXPECT_EQ(install("codex"), "Codex has been installed. Restart it after configuration.");
    auto curl = calls_of("curl");
    ASSERT_EQ(curl.size(), 1u);
    // A fresh file from mktemp in the temporary directory, removed afterwards.
    std::string prefix = "curl -fsSL https://chatgpt.com/codex/install.sh -o " +
                         (tmp() / "zavo-install-codex.").string();
    EXPECT_EQ(curl[0].rfind(prefix, 0), 0u) << curl[0];
    // mktemp replaces the six X's of its template, so the -o path is the prefix plus exactly six
    // characters.
    EXPECT_EQ(curl[0].size(), prefix.size() + 6);
    EXPECT_EQ(calls_of("vendor"), std::vector<std::string>{"vendor ran"});
    // An empty TMPDIR shows that the downloaded file was removed after the script ran.
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(InstallAgent, ScriptFailureWithoutNpmIsTheScriptsError) {
    vendor_script("echo broken >&2; exit 3\n");
    // Hermes has no npm package, so the failing script's text is the answer: empty stdout, a
    // newline, then the trimmed stderr "broken".
    EXPECT_EQ(install("hermes"), "error: \nbroken");
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(InstallAgent, NpmRouteWithTheExactCommandLine) {
    struct Row {
        const char* id;
        const char* npm_call;
        const char* message;
    };
    const Row rows[] = {
        {"gemini-cli", "npm install -g @google/gemini-cli@latest",
         "Gemini CLI has been installed or updated."},
        // The script fails first; its error is not shown.
        {"claude-code",
         "npm install -g @anthropic-ai/claude-code@latest --ignore-scripts=false "
         "--include=optional --allow-scripts=@anthropic-ai/claude-code",
         "Claude Code has been installed or updated."},
        {"codebuddy", "npm install -g @tencent-ai/codebuddy-code@latest",
         "CodeBuddy has been installed or updated."},
    };
    // Every vendor script fails here, so claude-code, which has a script, falls through to npm,
    // and the script's failure text does not appear in the message.
    vendor_script("echo script failed >&2; exit 1\n");
    fake_node("22.11.0");
    // The installed programs answer their version; their own updates fail.
    for (const char* program : {"gemini", "claude", "codebuddy"})
        fake(program, "[ \"$1\" = --version ] || exit 1\necho 1.0.0\n");
    for (const Row& row : rows) {
        std::filesystem::remove(log());
        EXPECT_EQ(install(row.id), row.message) << row.id;
        std::vector<std::string> installs;
        // npm is also called with --version, so only the "npm install " lines are compared.
        for (const auto& call : calls_of("npm"))
            if (call.starts_with("npm install ")) installs.push_back(call);
        EXPECT_EQ(installs, std::vector<std::string>{row.npm_call}) << row.id;
    }
}

TEST_F(InstallAgent, NpmFailureIsItsOwnError) {
    fake_node("22.11.0");
    fake("npm",
         "[ \"$1\" = --version ] && { echo 10.2.4; exit 0; }\necho 'npm ERR! 404' >&2; exit 1\n");
    // npm install exits 1 and its stderr becomes the error, after the newline that stands for the
    // empty stdout.
    EXPECT_EQ(install("pi"), "error: \nnpm ERR! 404");
}

// A package whose latest version needs a newer Node.js than the one found:
// npm tells its range, and the Node.js routes run for it.
class NodeRangeInstall : public InstallAgent {
protected:
    // Node 20.19.2 meets a required >=24.16.0. The release index lists v25.1.0, which is not LTS,
    // and v22.11.0, which is LTS, so the only LTS is also below the range.
    NodeRangeInstall() {
        fake_node("20.19.2");
        // npm reports the package's range and "installs" without a word.
        fake("npm", "case $1 in --version) echo 10.8.2;; view) echo '\">=24.16.0\"';; esac\n");
        // Answers its version; its own update fails, so npm installs.
        fake("openclaw", "[ \"$1\" = --version ] || exit 1\necho 2026.9.1\n");
        service.on("GET", "/dist/index.json",
                   test::Reply::text(200, R"([{"version":"v25.1.0","lts":false},)"
                                          R"({"version":"v22.11.0","lts":"Jod"}])"));
    }

    std::string install_openclaw() {
        Environment e = env();
        // Points the release index at the fake service, so no request leaves the machine and each
        // one can be counted.
        e.node_dist_url = service.base_url() + "/dist";
        auto result = install_or_update(e, "openclaw");
        return result ? result->message : "error: " + result.error();
    }

    // True once any logged npm call is an install, as opposed to --version or view.
    bool npm_installed() const {
        for (const auto& call : calls_of("npm"))
            if (call.starts_with("npm install ")) return true;
        return false;
    }

    test::FakeService service;
};

TEST_F(NodeRangeInstall, HomebrewBringsANodeThatSatisfiesTheRange) {
    // On "brew upgrade" the fake rewrites bin/node to answer v24.16.0, which meets >=24.16.0. The
    // test then expects the upgrade before the npm install, no brew install and no index request.
    fake("brew", "[ \"$1\" = upgrade ] && printf '#!/bin/sh\\necho v24.16.0\\n' > '" +
                     (bin() / "node").string() + "'\nexit 0\n");
    EXPECT_EQ(install_openclaw(), "OpenClaw has been installed or updated.");
    // npm is asked for the engines.node range of the latest package before anything is installed.
    EXPECT_NE(calls().find("npm view --json openclaw@latest engines.node\n"), std::string::npos)
        << calls();
    std::size_t upgrade = calls().find("brew upgrade node\n");
    std::size_t npm_install = calls().find("npm install -g openclaw@latest\n");
    ASSERT_NE(upgrade, std::string::npos) << calls();
    ASSERT_NE(npm_install, std::string::npos) << calls();
    EXPECT_LT(upgrade, npm_install);
    EXPECT_EQ(calls().find("brew install node"), std::string::npos) << calls();
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(NodeRangeInstall, WithoutHomebrewAnLtsBelowTheRangeIsNotInstalled) {
    // No brew is on the path, and the only LTS in the index (22.11.0) is below the range. Nothing
    // is installed, and the answer names both the range and the version found.
    EXPECT_EQ(install_openclaw(),
              "error: OpenClaw needs Node.js >=24.16.0, but Node.js 20.19.2 was found. Install a "
              "Node.js version that satisfies >=24.16.0, then retry.");
    EXPECT_FALSE(npm_installed()) << calls();
    // The release index was read; no package was fetched.
    EXPECT_EQ(service.request_count(), 1u);
    EXPECT_EQ(service.requests_to("GET", "/dist/index.json").size(), 1u);

    // Homebrew that cannot bring a new enough node ends the same way.
    fake("brew");
    // This brew exits 0 but leaves node at 20.19.2, so after trying both upgrade and install the
    // same refusal comes back.
    EXPECT_EQ(install_openclaw().rfind("error: OpenClaw needs Node.js >=24.16.0, but Node.js "
                                       "20.19.2 was found.",
                                       0),
              0u);
    EXPECT_NE(calls().find("brew upgrade node\n"), std::string::npos);
    EXPECT_NE(calls().find("brew install node\n"), std::string::npos);
    EXPECT_FALSE(npm_installed());
}

// 20.19.2 meets the first two ranges. The last three answers (empty, an object, plain text) are
// not ranges and change nothing either. In every case brew is not called, npm installs, and the
// index is never read.
TEST_F(NodeRangeInstall, RangesThatTheNodeFoundSatisfiesChangeNothing) {
    for (const char* range :
         {"\">=20\"", "\"^20.19.0 || >=22.12.0\"", "", "{}", "\"not a range\""}) {
        std::filesystem::remove(log());
        fake("npm", std::string("case $1 in --version) echo 10.8.2;; view) echo '") + range +
                        "';; esac\n");
        EXPECT_EQ(install_openclaw(), "OpenClaw has been installed or updated.") << range;
        EXPECT_TRUE(calls_of("brew").empty()) << range;
        EXPECT_TRUE(npm_installed()) << range;
    }
    EXPECT_EQ(service.request_count(), 0u);
}

// npm succeeded, but the tool it installed does not answer "--version".
TEST_F(InstallAgent, AnInstallIsOnlyDoneWhenTheToolAnswersItsVersion) {
    fake_node("22.11.0");
    // Fifteen stderr lines. The expected error keeps only line6 to line15, the last ten.
    std::string fifteen_lines;
    for (int i = 1; i <= 15; ++i) fifteen_lines += "echo line" + std::to_string(i) + " >&2\n";
    struct Row {
        const char* name;
        std::optional<std::string> pi;  // none: no pi program at all
        std::string error;
    };
    const Row rows[] = {
        {"crash at start",
         "echo 'file:///lib/node_modules/pi/dist/cli.js:3' >&2\n"
         "echo \"TypeError: module.enableCompileCache is not a function\" >&2\nexit 1\n",
         "error: Pi was installed, but it does not start (exit status: 1):\n"
         "file:///lib/node_modules/pi/dist/cli.js:3\n"
         "TypeError: module.enableCompileCache is not a function"},
        {"only the last ten lines", fifteen_lines + "exit 1\n",
         "error: Pi was installed, but it does not start (exit status: 1):\nline6\nline7\nline8\n"
         "line9\nline10\nline11\nline12\nline13\nline14\nline15"},
        {"silent failure", "exit 1\n",
         "error: Pi was installed, but it does not start (exit status: 1)."},
        {"no version printed", "echo usage: pi [options]\n",
         "error: Pi was installed, but it did not answer with its version:\nusage: pi [options]"},
        {"program missing", std::nullopt,
         "error: Pi was installed, but its program pi was not found."},
        {"answers", "echo 1.6.0\n", "Pi has been installed or updated."},
    };
    for (const Row& row : rows) {
        // pi is removed for each row so the "program missing" row really has no pi. The npm from
        // fake_node still "installs" and exits 0.
        std::filesystem::remove(bin() / "pi");
        // "pi update" fails, so that npm installs.
        if (row.pi)
            test::write_executable(bin() / "pi", "[ \"$1\" = --version ] || exit 1\n" + *row.pi);
        EXPECT_EQ(install("pi"), row.error) << row.name;
    }
}

// A vendor script that succeeds but leaves a program that does not start is
// a failed script: without an npm package its error is the answer.
TEST_F(InstallAgent, AScriptInstallIsOnlyDoneWhenTheToolAnswersItsVersion) {
    // The default vendor script succeeds, but this hermes fails on every call, --version included,
    // so the install is reported as failed with its stderr.
    test::write_executable(bin() / "hermes", "echo 'No module named hermes' >&2\nexit 1\n");
    EXPECT_EQ(install("hermes"),
              "error: Hermes was installed, but it does not start (exit status: 1):\nNo module "
              "named hermes");
    test::write_executable(bin() / "hermes",
                           "[ \"$1\" = --version ] || exit 1\necho Hermes Agent v0.8.0\n");
    // A line printed for --version with status 0, here "Hermes Agent v0.8.0", counts as an answer
    // even with text before the number.
    EXPECT_EQ(install("hermes"), "Hermes has been installed. Restart it after configuration.");
}

TEST_F(InstallAgent, NpmPathIsQuotedForTheShell) {
    const ToolSpec* gemini = tool_spec("gemini-cli");
    ASSERT_NE(gemini, nullptr);
    // Inside single quotes the embedded quote becomes '\'' , so /a/it's/npm reaches the shell as
    // one word.
    EXPECT_EQ(npm_install_command("/a/it's/npm", *gemini),
              "'/a/it'\\''s/npm' install -g @google/gemini-cli@latest");

    // npm found in a folder whose name holds a quote and a blank still runs.
    std::filesystem::path odd = home.path() / "it's bin";
    fake_node("22.11.0");
    fake("gemini", "echo 0.9.0\n");
    // The npm in bin is removed, so the only npm is the one in the folder whose name has a quote
    // and a blank. That npm logs under the name "npm".
    std::filesystem::remove(bin() / "npm");
    test::write_executable(odd / "npm", "echo \"npm $*\" >> '" + log().string() + "'\n");
    Environment e = env();
    // PATH holds the system folder and the odd folder. The login profile then puts bin, with the
    // node and gemini fakes, in front of them.
    e.vars->set("PATH", (home.path() / "sys").string() + ":" + odd.string());
    auto result = install_or_update(e, "gemini-cli");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->message, "Gemini CLI has been installed or updated.");
    EXPECT_NE(calls().find("npm install -g @google/gemini-cli@latest\n"), std::string::npos);
}

TEST(InstallerScript, OneLineThatCleansUpAndKeepsTheStatus) {
    const ToolSpec* hermes = tool_spec("hermes");
    ASSERT_NE(hermes, nullptr);
    // A single line: mktemp under TMPDIR (or /tmp), or exit 1. bash runs the file only if curl
    // succeeded, and the status is kept through rm, so the temporary file is removed whatever
    // happened.
    EXPECT_EQ(*installer_script(*hermes),
              "tmp=$(mktemp \"${TMPDIR:-/tmp}/zavo-install-hermes.XXXXXX\") || exit 1; "
              "curl -fsSL "
              "https://raw.githubusercontent.com/NousResearch/hermes-agent/main/scripts/install.sh"
              " -o \"$tmp\" && bash \"$tmp\"; status=$?; rm -f \"$tmp\"; exit $status");
    // A tool without an install_script URL has no installer script.
    EXPECT_FALSE(installer_script(*tool_spec("gemini-cli")).has_value());
}

}  // namespace
}  // namespace kelvara::installer
