// The one runner of the installer's shell work: a script run by a login
// shell ("/bin/bash -lc SCRIPT") under a time-out, with standard input from
// /dev/null and both outputs captured. A time-out kills the script with
// everything it started.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace kelvara::installer {

// The script's standard output (invalid UTF-8 replaced) trimmed of white
// space; or "installer timed out", "installer could not start: {error}",
// "could not wait for the installer: {error}", or failure_text for any other
// end than exit status 0.
Result<std::string> run_command(const Environment& env, const std::string& script,
                                std::chrono::seconds timeout);

// "exit status: {code}" or "signal: {number} ({name})".
std::string exit_status_text(const ProcessOutput& output);

// The error of a failed script: its trimmed standard output, a line feed and
// its trimmed standard error, of which only the last 1500 bytes are kept (cut
// on a character boundary); "installer exited with {status}" when that is
// blank.
std::string failure_text(const ProcessOutput& output);

}  // namespace kelvara::installer
