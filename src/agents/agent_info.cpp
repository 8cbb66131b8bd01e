#include "agents/agent_info.hpp"

namespace kelvara::agents {

void to_json(OrderedJson& json, const AgentInfo& info) {
    json = OrderedJson::object();
    json["id"] = info.id;
    json["name"] = info.name;
    json["kind"] = info.kind;
    json["installed"] = info.installed;
    json["configPath"] = info.config_path ? OrderedJson(*info.config_path) : OrderedJson(nullptr);
    json["configured"] = info.configured;
    json["restartRequired"] = info.restart_required;
}

}  // namespace kelvara::agents
