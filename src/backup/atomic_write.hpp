// Atomic private writes: a new temporary file beside the target, mode 0600,
// fully synced, then renamed over it as the last step. A symbolic link at the
// path stays and its final target is replaced. Each write first removes the
// temporary files that killed writers left in that folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace kelvara::backup {

// The target afterwards holds either its old content or all of bytes.
Status atomic_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelvara::backup
