/*
 * Opens a target by taking the platform's opener argument vector, finding its program on the
 * environment's PATH, starting it detached and turning the outcome into a Status.
 */
#include "platform/opener.hpp"

#include <vector>

#include "platform/path_lookup.hpp"
#include "platform/process.hpp"

namespace kelvara {

Status open_with_default_app(const Environment& env, const std::string& target,
                             std::chrono::milliseconds grace) {
    std::vector<std::string> argv = env.platform->open_command(target);
    const std::string& name = argv.front();
    // The name must become an absolute path here because the spawn step refuses a program that is
    // not absolute.
    auto program = find_on_path(*env.vars, name);
    if (!program) return err(name + " was not found on PATH");

    DetachedRequest request;
    request.program = *program;
    request.args.assign(argv.begin() + 1, argv.end());
    request.env = env.vars->snapshot();
    request.grace = grace;
    auto started = start_detached(request);
    if (!started) return err("cannot start " + name + ": " + started.error());
    // An opener still running after the grace period, or one that exited with 0, counts as opened;
    // otherwise an exit status is reported before a signal.
    if (!started->ended || started->exit_code == 0) return {};
    if (started->exit_code)
        return err(name + " exited with status " + std::to_string(*started->exit_code));
    return err(name + " was ended by signal " + std::to_string(started->signal));
}

}  // namespace kelvara
