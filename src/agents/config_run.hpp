// The one course of every configurator: each file backed up before it is
// read (just before, or all before the first read, as the agent's order
// says), read with its format's refusal, edited and rendered, then all of
// them written as one change, and the answer naming the call's first backup.
// An agent's module brings only its paths, its edits and its message, plus
// any step of its own before or after.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/config_file.hpp"
#include "agents/configure.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

// The backups of one configurator call, in the agent's backup folder.
class ConfigureRun {
public:
    ConfigureRun(const Environment& env, std::string_view agent_id)
        : env_(env), agent_id_(agent_id) {}

    // Copies the file into the agent's backup folder (nothing when it does not
    // exist) and remembers the first backup of the call.
    Status backup(const std::filesystem::path& path);

    // The file's text, or none when nothing exists at path. Any other failure
    // to inspect or read it is "read {path} failed: {error}": a file that is
    // there but unreadable must never be replaced as if it were empty.
    static Result<std::optional<std::string>> read_existing(const std::filesystem::path& path);

    // The success answer with the agent's message.
    ConfigureResult result(std::string message) const;

private:
    const Environment& env_;
    std::string agent_id_;
    std::optional<std::filesystem::path> first_backup_;
};

// When the files of one change are backed up, each in list order.
enum class BackupOrder {
    // Each file just before it is read: a refusal stops before the later
    // files are backed up.
    EachBeforeItsRead,
    // Every file before the first is read: a refused call leaves a backup of
    // each file that exists.
    AllFirst,
};

// The order in which the files of one change are written; whichever it is,
// a failed write puts the files already written back as they were.
enum class WriteOrder { AsListed, Reversed };

// How one agent's change runs through the shared step.
struct EditOrder {
    BackupOrder backups = BackupOrder::EachBeforeItsRead;
    WriteOrder writes = WriteOrder::AsListed;
};

// Backs up, reads, edits and renders each file in list order, the backups
// as order.backups says, then writes them all with commit_all in
// order.writes. The first failure is the answer: nothing is written then,
// and the backups already taken stay.
Result<ConfigureResult> apply_edits(const Environment& env, std::string_view agent_id,
                                    const std::vector<ConfigFile>& files, std::string_view message,
                                    EditOrder order = {});

}  // namespace kelvara::agents
