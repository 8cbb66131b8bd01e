// The steps that every configurator shares: a backup of each file before it
// is read, reads in which only a missing file counts as empty, and the
// result that names the call's first backup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/configure.hpp"
#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::agents {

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

    // backup, then read_existing.
    Result<std::optional<std::string>> backup_and_read(const std::filesystem::path& path);

    // The success answer with the agent's message.
    ConfigureResult result(std::string message) const;

    const Environment& env() const { return env_; }

private:
    const Environment& env_;
    std::string agent_id_;
    std::optional<std::filesystem::path> first_backup_;
};

}  // namespace kelvara::agents
