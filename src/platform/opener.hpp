// Opens a file or an address with its default application, through the
// platform's opener ("open" on the Mac, "xdg-open" on Linux), started as an
// argument vector, never through a shell.
#pragma once

#include <chrono>
#include <string>

#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara {

// Starts the opener, found on the PATH of env.vars and given that
// environment, and waits up to `grace` for it: an exit with status 0, or an
// opener still running then, counts as opened. Otherwise the error says why.
Status open_with_default_app(const Environment& env, const std::string& target,
                             std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace kelvara
