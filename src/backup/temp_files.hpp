// The temporary files that atomic writes and backups are written to before
// they move to their final names: ".zavo-tmp-{pid}-{nanos}" beside the final
// file. A write killed half way leaves one behind; the next write into the
// same folder removes those whose writer is gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvara::backup {

// A fresh temporary name for this process: ".zavo-tmp-{pid}-{nanos}", nanos
// being the time since the Unix epoch, or 0 when that does not fit in a
// signed 64-bit integer.
std::filesystem::path temp_file_name();

// The writer's process id when name has the shape of a temporary name.
std::optional<pid_t> temp_file_writer(std::string_view name);

// Removes folder's temporary files (regular files of this user, links not
// followed) whose writing process is gone: no process has that id any more,
// or the process that has it started after the file was last written, so
// it only reuses the id. A file whose writer may still be at work stays.
// Nothing is reported: the clean-up never stands in the way of a write.
void remove_stale_temp_files(const std::filesystem::path& folder);

}  // namespace kelvara::backup
