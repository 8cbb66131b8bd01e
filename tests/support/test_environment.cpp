#include "support/test_environment.hpp"

#include <memory>

#include "support/temp_dir.hpp"

namespace kelvara::test {

Environment mac_test_env(const std::filesystem::path& home, const std::filesystem::path& root,
                         std::map<std::string, std::string> vars) {
    Environment env;
    env.home = home;
    env.vars = std::make_shared<EnvVars>(std::move(vars));
    env.service_base_url = std::string("https://") + kTestServiceHost;
    env.service_host = kTestServiceHost;
    env.platform = make_mac_platform(root);
    return env;
}

void write_executable(const std::filesystem::path& path, const std::string& script) {
    write_file(path, "#!/bin/sh\n" + script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

}  // namespace kelvara::test
