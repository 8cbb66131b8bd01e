// Opens the authorization URL in the user's default browser through the
// platform's opener ("open" on the Mac, "xdg-open" on Linux), started as an
// argument vector, never through a shell.
#pragma once

#include <chrono>
#include <string>

#include "platform/environment.hpp"
#include "lib/result.hpp"

namespace kelvara::login {

// Starts the opener, found on the PATH of env.vars and given that
// environment, and waits up to `grace` for it: an exit with status 0, or an
// opener still running then, counts as opened. Otherwise the error says why.
Status open_in_browser(const Environment& env, const std::string& url,
                       std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace kelvara::login
