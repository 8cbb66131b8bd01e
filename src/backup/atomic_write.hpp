// Atomic private writes: a new temporary file beside the target, fully
// synced, renamed over it, mode 0600. A symbolic link at the path stays and
// its final target is replaced.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::backup {

// The target afterwards holds either its old content or all of bytes.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelvara::backup
