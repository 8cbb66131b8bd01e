// The thirteen agents the application supports, in the order of the agent
// list. Their ids are shared with the tool table, the backup folders and the
// page.
#pragma once

#include <span>
#include <string_view>

namespace kelvara::agents {

struct AgentEntry {
    std::string_view id;
    std::string_view name;
    std::string_view kind;  // "cli" or "desktop"
    bool restart_required;  // the agent must restart to pick up a new configuration
};

// All thirteen, in registry order.
std::span<const AgentEntry> agent_registry();

// The entry with exactly this id, or null.
const AgentEntry* find_agent(std::string_view id);

}  // namespace kelvara::agents
