#include "support/configure_sandbox.hpp"

#include <algorithm>

#include "agents/detect.hpp"
#include "support/test_environment.hpp"

namespace kelvara::test {

namespace fs = std::filesystem;

ConfigureSandbox::ConfigureSandbox(std::map<std::string, std::string> vars)
    : env(mac_test_env(home.path(), root.path(), std::move(vars))) {}

fs::path ConfigureSandbox::support() const {
    return home / "Library/Application Support";
}

std::vector<fs::path> ConfigureSandbox::backups(std::string_view agent_id) const {
    std::vector<fs::path> found;
    fs::path folder = support() / "Kelvara Desktop/backups" / std::string(agent_id);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

std::map<std::string, std::string> ConfigureSandbox::files() const {
    std::map<std::string, std::string> found;
    fs::path backups_dir = support() / "Kelvara Desktop";
    for (auto it = fs::recursive_directory_iterator(home.path());
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == backups_dir) {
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
