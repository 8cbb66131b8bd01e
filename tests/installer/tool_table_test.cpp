// The tool table and the launch-program table.
#include "installer/tool_table.hpp"

#include <gtest/gtest.h>

#include "agents/agent_record.hpp"

namespace kelvara::installer {
namespace {

// The table is compared position by position, so an added, removed or moved row fails the test.
TEST(ToolTable, RowsInOrderWithExactIds) {
    const char* ids[] = {"claude-code",   "codex",     "gemini-cli", "grok-build",
                         "opencode",      "openclaw",  "hermes",     "pi",
                         "minimax-code",  "kimi-code", "oh-my-pi",   "codebuddy",
                         "claude-desktop"};
    auto table = tool_table();
    ASSERT_EQ(table.size(), std::size(ids));
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(table[k].id, ids[k]);
        // Every tool is an agent of the registry.
        EXPECT_NE(agents::find_agent(table[k].id), nullptr) << ids[k];
        if (table[k].install_script) {
            EXPECT_TRUE(table[k].install_script->starts_with("https://"));
        }
        // desktop is set for claude-desktop and for no other row.
        EXPECT_EQ(table[k].desktop, table[k].id == "claude-desktop");
    }
    // Lookup is by exact id: a different case is not found.
    EXPECT_EQ(tool_spec("Codex"), nullptr);
    EXPECT_EQ(tool_spec("unknown"), nullptr);
}

TEST(ToolTable, RowFields) {
    const ToolSpec* claude = tool_spec("claude-code");
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(claude->name, "Claude Code");
    EXPECT_EQ(claude->npm_package, "@anthropic-ai/claude-code");
    // npm_args begins with a blank, so it can follow package@latest directly in the npm command
    // line, as the install test's claude-code call shows.
    EXPECT_EQ(claude->npm_args,
              " --ignore-scripts=false --include=optional "
              "--allow-scripts=@anthropic-ai/claude-code");
    EXPECT_EQ(claude->update_command, "claude update");

    const ToolSpec* gemini = tool_spec("gemini-cli");
    ASSERT_NE(gemini, nullptr);
    EXPECT_EQ(gemini->npm_args, "");
    EXPECT_FALSE(gemini->install_script);
    EXPECT_FALSE(gemini->update_command);

    const ToolSpec* minimax = tool_spec("minimax-code");
    ASSERT_NE(minimax, nullptr);
    EXPECT_TRUE(minimax->npm_args.ends_with("--allow-scripts=@minimax-ai/code"));
    EXPECT_FALSE(minimax->update_command);

    const ToolSpec* hermes = tool_spec("hermes");
    ASSERT_NE(hermes, nullptr);
    EXPECT_FALSE(hermes->npm_package);
    EXPECT_TRUE(hermes->install_script);
    EXPECT_EQ(tool_spec("openclaw")->update_command, "openclaw update --yes");
    EXPECT_EQ(tool_spec("kimi-code")->update_command, "kimi upgrade --yes");
}

// Program names come back in table order, and minimax-code has two. The desktop app and unknown
// ids have no list at all.
TEST(ToolTable, LaunchPrograms) {
    using List = std::vector<std::string_view>;
    EXPECT_EQ(launch_programs("minimax-code"), (List{"mcode", "minimax"}));
    EXPECT_EQ(launch_programs("claude-code"), (List{"claude"}));
    EXPECT_EQ(launch_programs("oh-my-pi"), (List{"omp"}));
    EXPECT_EQ(launch_programs("gemini-cli"), (List{"gemini"}));
    EXPECT_FALSE(launch_programs("claude-desktop"));
    EXPECT_FALSE(launch_programs("Codex"));
}

}  // namespace
}  // namespace kelvara::installer
