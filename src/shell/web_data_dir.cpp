#include "shell/web_data_dir.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/helper_processes.hpp"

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

// How often a held folder is looked at again.
constexpr guint kReleasePollMs = 20;

struct ReleaseWait {
    std::filesystem::path dir;
    std::chrono::steady_clock::time_point deadline;
    std::function<void()> ready;
};

gboolean look_again(gpointer data) {
    auto* wait = static_cast<ReleaseWait*>(data);
    if (held_by_another_process(wait->dir) && std::chrono::steady_clock::now() < wait->deadline) {
        return G_SOURCE_CONTINUE;
    }
    std::unique_ptr<ReleaseWait> done(wait);
    done->ready();
    return G_SOURCE_REMOVE;
}

gboolean look_first(gpointer data) {
    if (look_again(data) == G_SOURCE_CONTINUE) g_timeout_add(kReleasePollMs, look_again, data);
    return G_SOURCE_REMOVE;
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

bool held_by_another_process(const std::filesystem::path& dir) {
    std::vector<pid_t> holders = processes_holding(dir);
    if (holders.empty()) return false;
    // This run's own helpers may already have opened what they keep there.
    std::vector<pid_t> own = running_webkit_helpers();
    return std::any_of(holders.begin(), holders.end(), [&](pid_t pid) {
        return std::find(own.begin(), own.end(), pid) == own.end();
    });
}

void when_released(const std::filesystem::path& dir, std::chrono::milliseconds limit,
                   std::function<void()> ready) {
    auto* wait = new ReleaseWait{dir, std::chrono::steady_clock::now() + limit, std::move(ready)};
    // Idle: after the window has been drawn.
    g_idle_add(look_first, wait);
}

}  // namespace kelvara::shell
