#include "agents/registry.hpp"

#include <array>

namespace kelvara::agents {
namespace {

constexpr std::array<AgentEntry, 13> kAgents{{
    {"claude-code", "Claude Code", "cli", true},
    {"codex", "Codex", "cli", true},
    {"grok-build", "Grok Build", "cli", true},
    {"opencode", "OpenCode", "cli", true},
    {"openclaw", "OpenClaw", "cli", true},
    {"hermes", "Hermes Agent", "cli", true},
    {"pi", "Pi", "cli", true},
    {"minimax-code", "MiniMax Code", "cli", true},
    {"kimi-code", "Kimi Code", "cli", true},
    {"oh-my-pi", "Oh My Pi", "cli", true},
    {"codebuddy", "CodeBuddy", "cli", false},
    {"claude-desktop", "Claude Desktop", "desktop", true},
    {"gemini-cli", "Gemini CLI", "cli", true},
}};

}  // namespace

std::span<const AgentEntry> agent_registry() {
    return kAgents;
}

const AgentEntry* find_agent(std::string_view id) {
    for (const AgentEntry& agent : kAgents)
        if (agent.id == id) return &agent;
    return nullptr;
}

}  // namespace kelvara::agents
