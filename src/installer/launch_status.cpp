#include "installer/launch_status.hpp"

#include <map>
#include <string>

#include "platform/app_finder.hpp"
#include "installer/cli_binaries.hpp"
#include "installer/tool_table.hpp"

namespace kelvara::installer {

bool can_launch(const Environment& env, std::string_view tool_id) {
    if (tool_id == "claude-desktop") {
        return mac_app_target(env, kClaudeAppBundle, kClaudeAppBundleId).has_value();
    }
    auto programs = launch_programs(tool_id);
    if (!programs) return false;
    for (std::string_view program : *programs)
        if (find_launch_binary(env, tool_id, program)) return true;
    return false;
}

OrderedJson launch_status(const Environment& env) {
    bool codex_desktop = mac_app_target(env, kCodexAppBundle, kCodexAppBundleId).has_value();
    std::map<std::string, bool> status;  // ascending byte order
    for (const ToolSpec& tool : tool_table())
        status[std::string(tool.id)] = can_launch(env, tool.id);
    status["codex-desktop"] = codex_desktop;

    OrderedJson map = OrderedJson::object();
    for (const auto& [id, ready] : status) map[id] = ready;
    return map;
}

}  // namespace kelvara::installer
