#include "support/configure_sandbox.hpp"

#include <algorithm>
#include <memory>

#include "agents/detect.hpp"
#include "backup/data_dir.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {

namespace fs = std::filesystem;

ConfigureSandbox::ConfigureSandbox(std::map<std::string, std::string> vars)
    : env(mac_test_env(home.path(), root.path(), std::move(vars))) {}

void ConfigureSandbox::reset_vars(std::map<std::string, std::string> vars) {
    env.vars = std::make_shared<EnvVars>(std::move(vars));
}

Result<agents::ConfigureResult> ConfigureSandbox::configure(std::string_view agent,
                                                            const std::vector<std::string>& models,
                                                            std::string_view api_key) const {
    return agents::configure(env, agent, models, api_key, agents::kDefaultGatewayPort, "");
}

fs::path ConfigureSandbox::support() const {
    return env.platform->app_support_dir(env.home);
}

std::vector<fs::path> ConfigureSandbox::backups(std::string_view agent_id) const {
    std::vector<fs::path> found;
    auto data = backup::data_dir_location(env);
    if (!data) return found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*data / "backups" / std::string(agent_id), ec))
        if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::map<std::string, std::string> ConfigureSandbox::files() const {
    std::map<std::string, std::string> found;
    auto data = backup::data_dir_location(env);
    for (auto it = fs::recursive_directory_iterator(home.path());
         it != fs::recursive_directory_iterator(); ++it) {
        if (data && it->path() == *data) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            found[fs::relative(it->path(), home.path()).string()] = read_file(it->path());
    }
    return found;
}

agents::AgentInfo ConfigureSandbox::detected(std::string_view agent_id) const {
    for (agents::AgentInfo& info : agents::detect_all(env))
        if (info.id == agent_id) return info;
    return {};
}

}  // namespace kelvara::test
