#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include "lib/build_config.hpp"

namespace kelvara {

std::string host_of_url(const std::string& url) {
    auto scheme_end = url.find("://");
    std::string_view rest(url);
    if (scheme_end != std::string::npos) rest.remove_prefix(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return std::string(
            rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

Environment Environment::from_process(std::shared_ptr<Platform> platform) {
    Environment env;
    env.vars = std::make_shared<EnvVars>(EnvVars::from_process());
    if (auto home = env.vars->get_nonempty("HOME")) {
        env.home = *home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        env.home = pw->pw_dir;
    }
    env.service_base_url = std::string(SERVICE_BASE_URL);
    env.service_host = host_of_url(env.service_base_url);
    env.platform = std::move(platform);
    return env;
}

}  // namespace kelvara
