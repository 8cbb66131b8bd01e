/*
 * Runs installer shell scripts through a login bash and turns how each one ended into a result:
 * its trimmed standard output on exit status 0, otherwise an error message. Failure text is built
 * from the tails of both output streams, falling back to the exit status or signal when those are
 * blank.
 */
#include "installer/run_command.hpp"

#include <string.h>

#include "lib/utf8.hpp"

namespace kelvara::installer {
namespace {

constexpr std::size_t kFailureTextLimit = 1500;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string exit_status_text(const ProcessOutput& output) {
    // An exit code means a normal exit; without one the process ended by signal. On glibc the
    // abbreviation is appended, so 9 gives "signal: 9 (SIGKILL)".
    if (output.exit_code) return "exit status: " + std::to_string(*output.exit_code);
    std::string text = "signal: " + std::to_string(output.signal);
#ifdef __GLIBC__
    if (const char* name = ::sigabbrev_np(output.signal)) text += std::string(" (SIG") + name + ")";
#endif
    return text;
}

std::string failure_text(const ProcessOutput& output) {
    std::string out = lossy_utf8(output.stdout_text);
    std::string err = lossy_utf8(output.stderr_text);
    std::string text = std::string(trim_unicode(out)) + "\n" + std::string(trim_unicode(err));
    if (text.size() > kFailureTextLimit) {
        // Keeps the tail: a 1600-byte text starts at byte 100, and if that is a UTF-8 continuation
        // byte the start moves on to the next lead byte, so the kept part can be slightly under
        // 1500 bytes but never begins mid-character.
        std::size_t start = text.size() - kFailureTextLimit;
        while (start < text.size() && is_continuation_byte(text[start])) ++start;
        text.erase(0, start);
    }
    // Two blank streams leave only the joining line feed, which trims to empty.
    if (trim_unicode(text).empty()) return "installer exited with " + exit_status_text(output);
    return text;
}

Result<std::string> run_command(const Environment& env, const std::string& script,
                                std::chrono::seconds timeout) {
    ProcessRequest request;
    request.program = "/bin/bash";
    request.args = {"-lc", script};
    request.env = env.vars->snapshot();
    request.timeout = timeout;
    auto output = run_process(request);
    // Checked in order: start failure, time-out, wait error, then exit status.
    if (!output) return err("installer could not start: " + output.error());
    if (output->timed_out) return err("installer timed out");
    if (!output->wait_error.empty())
        return err("could not wait for the installer: " + output->wait_error);
    if (output->success()) return std::string(trim_unicode(lossy_utf8(output->stdout_text)));
    return err(failure_text(*output));
}

}  // namespace kelvara::installer
