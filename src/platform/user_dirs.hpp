// The user's temporary directory, folders made there for this user alone,
// and the check that a folder we write into there is really ours: a
// directory itself (not a link to one), owned by this user, and closed to
// others as far as the caller needs.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "lib/result.hpp"
#include "platform/env_vars.hpp"

namespace kelvara {

// TMPDIR when it is set and not empty, otherwise "/tmp".
std::filesystem::path user_temp_dir(const EnvVars& vars);

// Creates path and every missing parent. Each folder it makes is 0700
// whatever the umask; folders already there are left as they are. Returns 0
// or the errno of the failure.
int create_private_dir_all(const std::filesystem::path& path);

// Succeeds when `path`, inspected without following links, is a directory
// owned by this user whose permission bits include none of `forbidden_bits`
// (077: private; 022: not writable by others). Otherwise the error says why.
Status check_own_directory(const std::filesystem::path& path, mode_t forbidden_bits);

}  // namespace kelvara
