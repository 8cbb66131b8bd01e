// The process runner: starts a program by absolute path, never through a
// shell, with an explicit environment, and collects what it writes.
//
// Standard output and standard error are captured through pipes; standard
// input is fed from a string or is /dev/null. The child runs in a process
// group of its own, so that a time-out kills it with everything it started.
// The wait ends when the program itself exits, even if something it started
// in the background still holds the output pipes.
//
// Its detached form starts a program the same way and leaves it to run: only
// an early end, within a short grace period, is reported.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace kelvara {

struct ProcessRequest {
    std::filesystem::path program;          // absolute path of the program
    std::vector<std::string> args;          // arguments after the program's name
    std::vector<std::string> env;           // "NAME=value" entries, the whole environment
    std::optional<std::string> stdin_text;  // none: standard input is /dev/null
    std::optional<std::filesystem::path> cwd;
    std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it runs
};

struct ProcessOutput {
    std::optional<int> exit_code;  // none when the program ended by a signal
    int signal = 0;                // the signal that ended it, or 0
    bool timed_out = false;        // killed because the time-out passed
    // Set when the program's end could not be learned (waiting for it
    // failed): "{description} (os error {number})". No exit code then.
    std::string wait_error;
    std::string stdout_text;
    std::string stderr_text;

    bool success() const {
        return exit_code && *exit_code == 0 && !timed_out && wait_error.empty();
    }
};

// Runs the program to its end, or to the time-out: the deadline holds until
// the program has exited, even after it has closed its output. At the
// deadline its whole process group is killed and `timed_out` is set. Fails
// only when it cannot be started, with "{description} (os error {number})"
// of the failing call.
Result<ProcessOutput> run_process(const ProcessRequest& request);

struct DetachedRequest {
    std::filesystem::path program;  // absolute path of the program
    std::vector<std::string> args;  // arguments after the program's name
    std::vector<std::string> env;   // "NAME=value" entries, the whole environment
    // How long the program is watched for an early end before it is left
    // to run.
    std::chrono::milliseconds grace{0};
    // A program that outlives its start, such as a terminal window: it runs
    // in a session of its own, so that neither an interrupt nor a hang-up
    // of the terminal this process was started from reaches it, and its
    // standard error goes to /dev/null too.
    bool own_session = false;
};

// How a detached program stood when its grace period was over.
struct DetachedStart {
    bool ended = false;            // it ended within the grace period
    std::optional<int> exit_code;  // its exit status, when it ended by exiting
    int signal = 0;                // the signal that ended it, or 0
};

// Starts the program without waiting for it to end. It reads /dev/null and
// writes its output to /dev/null (ours may be a protocol channel); its
// standard error is ours unless it runs in a session of its own. A program
// still running when the grace period is over (or whose end cannot be
// learned) is collected in the background once it ends, so it leaves no
// zombie. Fails only when it cannot be started, with "{description} (os
// error {number})" of the failing call.
Result<DetachedStart> start_detached(const DetachedRequest& request);

}  // namespace kelvara
