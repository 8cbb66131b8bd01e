#include "installer/tool_table.hpp"

#include <array>

namespace kelvara::installer {
namespace {

// The npm options that let a package run its own install scripts; the
// package name follows "--allow-scripts=".
#define KELVARA_SCRIPTED_NPM_ARGS(package) \
    " --ignore-scripts=false --include=optional --allow-scripts=" package

constexpr std::array<ToolSpec, 13> kTools{{
    {"claude-code", "Claude Code", KELVARA_SCRIPTED_NPM_ARGS("@anthropic-ai/claude-code"),
     "@anthropic-ai/claude-code", "https://claude.ai/install.sh", "claude update", false},
    {"codex", "Codex", "", "@openai/codex", "https://chatgpt.com/codex/install.sh", "codex update",
     false},
    {"gemini-cli", "Gemini CLI", "", "@google/gemini-cli", std::nullopt, std::nullopt, false},
    {"grok-build", "Grok Build", KELVARA_SCRIPTED_NPM_ARGS("@xai-official/grok"),
     "@xai-official/grok", "https://x.ai/cli/install.sh", "grok update", false},
    {"opencode", "OpenCode", KELVARA_SCRIPTED_NPM_ARGS("opencode-ai"), "opencode-ai",
     "https://opencode.ai/install", "opencode upgrade", false},
    {"openclaw", "OpenClaw", "", "openclaw", std::nullopt, "openclaw update --yes", false},
    {"hermes", "Hermes", "", std::nullopt,
     "https://raw.githubusercontent.com/NousResearch/hermes-agent/main/scripts/install.sh",
     "hermes update", false},
    {"pi", "Pi", "", "@earendil-works/pi-coding-agent", std::nullopt, "pi update", false},
    {"minimax-code", "MiniMax Code", KELVARA_SCRIPTED_NPM_ARGS("@minimax-ai/code"),
     "@minimax-ai/code", "https://filecdn.minimax.chat/public/install.sh", std::nullopt, false},
    {"kimi-code", "Kimi Code", "", "@moonshot-ai/kimi-code",
     "https://code.kimi.com/kimi-code/install.sh", "kimi upgrade --yes", false},
    {"oh-my-pi", "Oh My Pi", "", std::nullopt,
     "https://raw.githubusercontent.com/can1357/oh-my-pi/main/scripts/install.sh", "omp update",
     false},
    {"codebuddy", "CodeBuddy", "", "@tencent-ai/codebuddy-code", std::nullopt, "codebuddy update",
     false},
    {"claude-desktop", "Claude Desktop", "", std::nullopt, std::nullopt, std::nullopt, true},
}};

#undef KELVARA_SCRIPTED_NPM_ARGS

struct LaunchEntry {
    std::string_view id;
    std::array<std::string_view, 2> programs;  // unused slots are empty
};

constexpr std::array<LaunchEntry, 12> kLaunchPrograms{{
    {"claude-code", {"claude"}},
    {"codex", {"codex"}},
    {"gemini-cli", {"gemini"}},
    {"grok-build", {"grok"}},
    {"opencode", {"opencode"}},
    {"openclaw", {"openclaw"}},
    {"hermes", {"hermes"}},
    {"pi", {"pi"}},
    {"minimax-code", {"mcode", "minimax"}},
    {"kimi-code", {"kimi"}},
    {"oh-my-pi", {"omp"}},
    {"codebuddy", {"codebuddy"}},
}};

}  // namespace

std::span<const ToolSpec> tool_table() {
    return kTools;
}

const ToolSpec* tool_spec(std::string_view id) {
    for (const ToolSpec& tool : kTools)
        if (tool.id == id) return &tool;
    return nullptr;
}

std::optional<std::vector<std::string_view>> launch_programs(std::string_view id) {
    for (const LaunchEntry& entry : kLaunchPrograms) {
        if (entry.id != id) continue;
        std::vector<std::string_view> programs;
        for (std::string_view program : entry.programs)
            if (!program.empty()) programs.push_back(program);
        return programs;
    }
    return std::nullopt;
}

}  // namespace kelvara::installer
