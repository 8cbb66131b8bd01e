#include "agents/config_run.hpp"

#include <errno.h>
#include <sys/stat.h>

#include "backup/backups.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::agents {

Status ConfigureRun::backup(const std::filesystem::path& path) {
    auto taken = backup::backup_file(env_, agent_id_, path);
    if (!taken) return err(taken.error());
    if (*taken && !first_backup_) first_backup_ = **taken;
    return {};
}

Result<std::optional<std::string>> ConfigureRun::read_existing(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return err("read " + display_path(path) + " failed: " + os_error(errno));
    }
    auto text = read_text(path);
    if (!text) return err(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::string>> ConfigureRun::backup_and_read(const std::filesystem::path& path) {
    if (Status saved = backup(path); !saved) return err(saved.error());
    return read_existing(path);
}

ConfigureResult ConfigureRun::result(std::string message) const {
    ConfigureResult result;
    result.message = std::move(message);
    if (first_backup_) result.backup_path = display_path(*first_backup_);
    return result;
}

}  // namespace kelvara::agents
