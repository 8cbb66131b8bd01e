// AgentInfo: what detection reports about one agent, and its JSON form.
#pragma once

#include <optional>
#include <string>

#include "lib/json.hpp"

namespace kelvara::agents {

struct AgentInfo {
    std::string id;
    std::string name;
    std::string kind;  // "cli" or "desktop"
    bool installed = false;
    std::optional<std::string> config_path;  // display form; none when unresolvable
    bool configured = false;
    bool restart_required = true;
};

// {"id","name","kind","installed","configPath","configured","restartRequired"}
// in this order; configPath is null when absent.
void to_json(OrderedJson& json, const AgentInfo& info);

}  // namespace kelvara::agents
