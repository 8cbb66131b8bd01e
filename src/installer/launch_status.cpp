/*
 * Reports, for each tool id, whether a launch would find something to start right now, checking
 * the same way launch does: a desktop agent by its app, any other tool by its launch programs in
 * order. It gathers the answers into one JSON object.
 */
#include "installer/launch_status.hpp"

#include <map>
#include <string>

#include "agents/agent_record.hpp"
#include "agents/programs.hpp"
#include "installer/tool_table.hpp"
#include "platform/app_finder.hpp"

namespace kelvara::installer {

bool can_launch(const Environment& env, std::string_view tool_id) {
    if (const agents::AgentRecord* agent = agents::find_agent(tool_id); agent && agent->desktop()) {
        return agents::find_app(env, *agent->app).has_value();
    }
    auto programs = launch_programs(tool_id);
    if (!programs) return false;
    for (std::string_view program : *programs)
        if (agents::find_launch_binary(env, tool_id, program)) return true;
    return false;
}

OrderedJson launch_status(const Environment& env) {
    bool codex_desktop =
        mac_app_target(env, agents::kCodexAppBundle, agents::kCodexAppBundleId).has_value();
    std::map<std::string, bool> status;  // ascending byte order
    for (const ToolSpec& tool : tool_table())
        status[std::string(tool.id)] = can_launch(env, tool.id);
    // Set after the table's ids, so it overrides any table tool with this same id.
    status["codex-desktop"] = codex_desktop;

    OrderedJson map = OrderedJson::object();
    for (const auto& [id, ready] : status) map[id] = ready;
    return map;
}

}  // namespace kelvara::installer
