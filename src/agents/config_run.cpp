/*
 * Runs one configurator's change. A ConfigureRun remembers the first backup taken. apply_edits
 * backs up, reads and rewrites each ConfigFile, collects the bytes, and passes them all to
 * commit_all only after every rewrite has succeeded. A refused parse or edit of any file therefore
 * leaves every file unwritten.
 */
#include "agents/config_run.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include "backup/backups.hpp"
#include "backup/commit.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace kelvara::agents {

Status ConfigureRun::backup(const std::filesystem::path& path) {
    auto taken = backup::backup_file(env_, agent_id_, path);
    if (!taken) return err(taken.error());
    // backup_file answers an optional path (none when nothing existed). Only the first real backup
    // is kept, so when the first file is missing, the second file's backup becomes the reported
    // one.
    if (*taken && !first_backup_) first_backup_ = **taken;
    return {};
}

Result<std::optional<std::string>> ConfigureRun::read_existing(const std::filesystem::path& path) {
    struct stat info {};
    // stat separates absence (ENOENT, answered as no text) from every other failure, which becomes
    // an error instead of an empty file.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return err("read " + display_path(path) + " failed: " + os_error(errno));
    }
    auto text = read_text(path);
    if (!text) return err(text.error());
    return std::optional<std::string>(std::move(*text));
}

ConfigureResult ConfigureRun::result(std::string message) const {
    ConfigureResult result;
    result.message = std::move(message);
    if (first_backup_) result.backup_path = display_path(*first_backup_);
    return result;
}

Result<ConfigureResult> apply_edits(const Environment& env, std::string_view agent_id,
                                    const std::vector<ConfigFile>& files, std::string_view message,
                                    EditOrder order) {
    ConfigureRun run(env, agent_id);
    if (order.backups == BackupOrder::AllFirst)
        for (const ConfigFile& file : files)
            if (Status saved = run.backup(file.path); !saved) return err(saved.error());

    std::vector<backup::FileWrite> writes;
    for (const ConfigFile& file : files) {
        if (order.backups == BackupOrder::EachBeforeItsRead)
            if (Status saved = run.backup(file.path); !saved) return err(saved.error());
        // A file marked unread gets nullopt, the same as an absent file.
        auto text = file.read ? ConfigureRun::read_existing(file.path)
                              : Result<std::optional<std::string>>(std::nullopt);
        if (!text) return err(text.error());
        Result<std::string> bytes = file.rewrite(*text);
        if (!bytes) return err(bytes.error());
        writes.push_back({file.path, std::move(*bytes)});
    }
    // Reversal comes after all rewrites, so backups and reads stay in list order and only the
    // write order changes.
    if (order.writes == WriteOrder::Reversed) std::reverse(writes.begin(), writes.end());

    if (Status written = backup::commit_all(writes); !written) return err(written.error());
    return run.result(std::string(message));
}

}  // namespace kelvara::agents
