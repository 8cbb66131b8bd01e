// The user's temporary directory, and the check that a folder we write
// into there is really ours: a directory itself (not a link to one), owned
// by this user, and closed to others as far as the caller needs.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "lib/result.hpp"
#include "platform/env_vars.hpp"

namespace kelvara {

// TMPDIR when it is set and not empty, otherwise "/tmp".
std::filesystem::path user_temp_dir(const EnvVars& vars);

// Succeeds when `path`, inspected without following links, is a directory
// owned by this user whose permission bits include none of `forbidden_bits`
// (077: private; 022: not writable by others). Otherwise the error says why.
Status check_own_directory(const std::filesystem::path& path, mode_t forbidden_bits);

}  // namespace kelvara
