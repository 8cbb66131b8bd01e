#include "shell/web_data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kelvara::shell {
namespace {

// The application's data directory under the application-support directory.
constexpr const char* kDataFolder = "Kelvara Desktop";

std::string os_error(int number) {
    return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

Status make_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return err("create directory " + dir.string() + " failed: " + os_error(errno));
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> web_data_dir(const Environment& env) {
    std::filesystem::path support = env.platform->app_support_dir(env.home);
    std::error_code ec;
    std::filesystem::create_directories(support, ec);
    if (ec) return err("create directory " + support.string() + " failed: " + ec.message());

    std::filesystem::path data = support / kDataFolder;
    if (Status made = make_private_dir(data); !made) return err(made.error());
    std::filesystem::path web = data / "webview";
    if (Status made = make_private_dir(web); !made) return err(made.error());
    if (::chmod(web.c_str(), 0700) != 0) {
        return err("set directory permissions failed: " + os_error(errno));
    }
    return web;
}

}  // namespace kelvara::shell
