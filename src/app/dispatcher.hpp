// The command dispatcher: the single index of the page's commands.
//
// The window shell (or the headless harness) hands every invocation to
// dispatch(). A known name is run on its thread class and answered exactly
// once through the resolver; an unknown name is not handled, and the caller
// rejects it with not_found_message().
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "platform/command_port.hpp"
#include "platform/environment.hpp"

namespace kelvara {

enum class Mode {
    Main,  // runs to completion inside dispatch(), on the caller's (main) thread
    // A detached task of the shared runtime. Bodies are synchronous (HTTP
    // calls, files, child processes), so they run on the runtime's blocking
    // pool and never hold up the io threads that serve the gateway. A body
    // that throws answers an error.
    Blocking,
    // The same, but a body that throws answers the command's fallback.
    BlockingOrFallback,
    // A task on a thread of its own, for a command that waits minutes on the
    // outside world (the browser sign-in) and must not hold a runtime worker.
    Thread,
};

struct CommandContext {
    const Environment& env;
    AppHandle& app;
};

using CommandBody = std::function<Result<OrderedJson>(CommandContext&, const CommandArgs&)>;

struct Command {
    std::string_view name;
    Mode mode;
    CommandBody body;
    // BlockingOrFallback: the answer when the blocking job ends abnormally.
    OrderedJson fallback = nullptr;
};

// Every command built so far, in the order of the command surface.
const std::vector<Command>& command_table();

class Dispatcher final : public CommandPort {
public:
    Dispatcher(Environment env, AppHandle& app);

    // Runs a known command and returns true; returns false for any other name.
    bool dispatch(std::string_view name, Json args, Resolver resolve) override;

    const Environment& env() const override { return env_; }

private:
    Environment env_;
    AppHandle& app_;
};

}  // namespace kelvara
