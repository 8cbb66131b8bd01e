// install_agent: every route, with the exact command lines that reach the
// tools' update commands, the vendor scripts and npm.
#include "installer/tool_install.hpp"

#include <gtest/gtest.h>

#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

class InstallAgent : public ToolMachine {
protected:
    InstallAgent() {
        fake("open");
        // curl writes the vendor script (vendor.sh of the test) to its -o file.
        fake("curl",
             "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=$2; fi; shift; done\n"
             "cp '" +
                 (home.path() / "vendor.sh").string() + "' \"$out\"\n");
        vendor_script("echo vendor ran >> '" + log().string() + "'\n");
    }

    void vendor_script(const std::string& body) {
        test::write_file(home.path() / "vendor.sh", body);
    }

    // The logged lines that begin with `program`.
    std::vector<std::string> calls_of(const std::string& program) const {
        std::vector<std::string> out;
        std::string all = calls();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            std::string line = all.substr(start, end - start);
            if (line == program || line.rfind(program + " ", 0) == 0) out.push_back(line);
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

    std::string install(const std::string& id) {
        auto result = install_or_update(env(), id);
        if (!result) return "error: " + result.error();
        EXPECT_TRUE(result->ok);
        return result->message;
    }
};

TEST_F(InstallAgent, UnknownIdsAreRefused) {
    EXPECT_EQ(install("Codex"), "error: unsupported tool: Codex");
    EXPECT_EQ(install(" codex"), "error: unsupported tool:  codex");
    EXPECT_EQ(calls(), "");
}

TEST_F(InstallAgent, ClaudeDesktopOpensTheDownloadPage) {
    EXPECT_EQ(install("claude-desktop"),
              "Opened the Claude Desktop download page. Install it, then reopen ZAVO Desktop.");
    EXPECT_EQ(calls(), "open https://claude.ai/download\n");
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
    for (const Row& row : rows) {
        std::filesystem::remove(log());
        fake(row.program);
        EXPECT_EQ(install(row.id), row.message) << row.id;
        EXPECT_EQ(calls_of(row.program), std::vector<std::string>{row.update_call}) << row.id;
        EXPECT_TRUE(calls_of("curl").empty()) << row.id;
    }
}

TEST_F(InstallAgent, FailedUpdateFallsBackToTheVendorScript) {
    fake("codex", "exit 1\n");
    EXPECT_EQ(install("codex"), "Codex has been installed. Restart it after configuration.");
    auto curl = calls_of("curl");
    ASSERT_EQ(curl.size(), 1u);
    // A fresh file from mktemp in the temporary directory, removed afterwards.
    std::string prefix = "curl -fsSL https://chatgpt.com/codex/install.sh -o " +
                         (tmp() / "zavo-install-codex.").string();
    EXPECT_EQ(curl[0].rfind(prefix, 0), 0u) << curl[0];
    EXPECT_EQ(curl[0].size(), prefix.size() + 6);
    EXPECT_EQ(calls_of("vendor"), std::vector<std::string>{"vendor ran"});
    EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(InstallAgent, ScriptFailureWithoutNpmIsTheScriptsError) {
    vendor_script("echo broken >&2; exit 3\n");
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
    vendor_script("echo script failed >&2; exit 1\n");
    fake_node("22.11.0");
    for (const Row& row : rows) {
        std::filesystem::remove(log());
        EXPECT_EQ(install(row.id), row.message) << row.id;
        std::vector<std::string> installs;
        for (const auto& call : calls_of("npm"))
            if (call != "npm --version") installs.push_back(call);
        EXPECT_EQ(installs, std::vector<std::string>{row.npm_call}) << row.id;
    }
}

TEST_F(InstallAgent, NpmFailureIsItsOwnError) {
    fake_node("22.11.0");
    fake("npm",
         "[ \"$1\" = --version ] && { echo 10.2.4; exit 0; }\necho 'npm ERR! 404' >&2; exit 1\n");
    EXPECT_EQ(install("pi"), "error: \nnpm ERR! 404");
}

TEST_F(InstallAgent, NpmPathIsQuotedForTheShell) {
    const ToolSpec* gemini = tool_spec("gemini-cli");
    ASSERT_NE(gemini, nullptr);
    EXPECT_EQ(npm_install_command("/a/it's/npm", *gemini),
              "'/a/it'\\''s/npm' install -g @google/gemini-cli@latest");

    // npm found in a folder whose name holds a quote and a blank still runs.
    std::filesystem::path odd = home.path() / "it's bin";
    fake_node("22.11.0");
    std::filesystem::remove(bin() / "npm");
    test::write_executable(odd / "npm", "echo \"npm $*\" >> '" + log().string() + "'\n");
    Environment e = env();
    e.vars->set("PATH", (home.path() / "sys").string() + ":" + odd.string());
    auto result = install_or_update(e, "gemini-cli");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->message, "Gemini CLI has been installed or updated.");
    EXPECT_NE(calls().find("npm install -g @google/gemini-cli@latest\n"), std::string::npos);
}

TEST(InstallerScript, OneLineThatCleansUpAndKeepsTheStatus) {
    const ToolSpec* hermes = tool_spec("hermes");
    ASSERT_NE(hermes, nullptr);
    EXPECT_EQ(*installer_script(*hermes),
              "tmp=$(mktemp \"${TMPDIR:-/tmp}/zavo-install-hermes.XXXXXX\") || exit 1; "
              "curl -fsSL "
              "https://raw.githubusercontent.com/NousResearch/hermes-agent/main/scripts/install.sh"
              " -o \"$tmp\" && bash \"$tmp\"; status=$?; rm -f \"$tmp\"; exit $status");
    EXPECT_FALSE(installer_script(*tool_spec("gemini-cli")).has_value());
}

}  // namespace
}  // namespace kelvara::installer
