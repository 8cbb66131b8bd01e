#include "installer/tool_table.hpp"

#include "agents/agent_record.hpp"

namespace kelvara::installer {
namespace {

// Each record's install data seen as a row, placed at the record's row.
const std::vector<ToolSpec>& rows() {
    static const std::vector<ToolSpec> table = [] {
        std::span<const agents::AgentRecord> records = agents::agent_records();
        std::vector<ToolSpec> rows(records.size());
        for (const agents::AgentRecord& agent : records) {
            const agents::InstallRule& install = agent.install;
            rows.at(install.row) = ToolSpec{agent.id,
                                            install.name,
                                            install.npm_args,
                                            install.npm_package,
                                            install.install_script,
                                            install.update_command,
                                            agent.desktop()};
        }
        return rows;
    }();
    return table;
}

}  // namespace

std::span<const ToolSpec> tool_table() {
    return rows();
}

const ToolSpec* tool_spec(std::string_view id) {
    const agents::AgentRecord* agent = agents::find_agent(id);
    return agent ? &rows().at(agent->install.row) : nullptr;
}

std::optional<std::vector<std::string_view>> launch_programs(std::string_view id) {
    const agents::AgentRecord* agent = agents::find_agent(id);
    if (!agent || agent->programs.empty()) return std::nullopt;
    return agent->programs;
}

}  // namespace kelvara::installer
