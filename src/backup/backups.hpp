// Timestamped backups of configuration files, kept per tool in
// data directory/backups/{tool}/{stamp}-{name}, the ten newest per tool.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::backup {

inline constexpr std::size_t kBackupsKept = 10;

// Copies the file at path into the tool's backup folder and prunes that
// folder. The copy gets its backup name only once it is complete (a name is
// never taken over), so every backup present is whole. A FIFO, device or
// socket at path, or a file beyond the read limit, is refused. Returns the
// backup's path, or none (creating nothing) when nothing exists at path.
Result<std::optional<std::filesystem::path>> backup_file(const Environment& env,
                                                         std::string_view tool,
                                                         const std::filesystem::path& path);

// Deletes the oldest regular files of folder (by name) until ten remain,
// not counting the temporary files of backups being written; or
// "read backup dir failed: {error}".
Status prune_backups(const std::filesystem::path& folder);

// Puts a backup's bytes back at target through an atomic write.
Status restore(const std::filesystem::path& backup, const std::filesystem::path& target);

namespace detail {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// backup_file with the clock that stamps the backup.
Result<std::optional<std::filesystem::path>> backup_file(const Environment& env,
                                                         std::string_view tool,
                                                         const std::filesystem::path& path,
                                                         const Clock& now);

// "%Y%m%d-%H%M%S-%3f" in local time, milliseconds truncated.
std::string backup_stamp(std::chrono::system_clock::time_point when);

}  // namespace detail

}  // namespace kelvara::backup
