#include "shell/web_data_dir.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "backup/data_dir.hpp"
#include "lib/os_error.hpp"
#include "shell/helper_processes.hpp"

namespace kelvara::shell {
namespace {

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
    // The application's data folder, found and made the one way every
    // module does: never relative to the working folder.
    Result<std::filesystem::path> data = backup::data_dir(env);
    if (!data) return err(data.error());
    std::filesystem::path web = *data / "webview";
    if (::mkdir(web.c_str(), 0700) != 0 && errno != EEXIST) {
        return err("create directory " + web.string() + " failed: " + os_error(errno));
    }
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
