/*
 * Routes a named invocation to its Command. dispatch() finds the entry by a linear search of
 * command_table(), wraps the arguments, context and resolver into one call, and runs that call
 * according to the Mode: inline, on the runtime's blocking pool, or on a detached thread. run_body
 * turns the body's Result into an Answer holding compact JSON, and turns exceptions into an error
 * or into the command's fallback.
 */
#include "app/dispatcher.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "lib/runtime.hpp"

namespace kelvara {
namespace {

// Worked case: if detect_agents (BlockingOrFallback) throws, the answer is {true, "[]"} from its
// fallback. If a Blocking command throws std::exception "x", the answer is {false, "command <name>
// failed: x"}.
Answer run_body(const Command& command, CommandContext& context, const CommandArgs& args) {
    // Exceptions from libraries stop here: they never cross into the shell's
    // thread or the runtime's workers.
    try {
        Result<OrderedJson> result = command.body(context, args);
        if (!result) return {false, result.error()};
        return {true, dump_compact(*result)};
    } catch (const std::exception& e) {
        // A blocking job that ends abnormally answers the command's fallback.
        if (command.mode == Mode::BlockingOrFallback) return {true, dump_compact(command.fallback)};
        return {false,
                std::string("command ") + std::string(command.name) + " failed: " + e.what()};
    } catch (...) {
        if (command.mode == Mode::BlockingOrFallback) return {true, dump_compact(command.fallback)};
        return {false, std::string("command ") + std::string(command.name) + " failed"};
    }
}

}  // namespace

Dispatcher::Dispatcher(Environment env, AppHandle& app) : env_(std::move(env)), app_(app) {}

// Returns false without running anything when no entry matches. A Main command has already
// resolved when this returns. The other modes resolve later, from another thread.
bool Dispatcher::dispatch(std::string_view name, Json args, Resolver resolve) {
    const Command* command = nullptr;
    for (const Command& candidate : command_table()) {
        if (candidate.name == name) {
            command = &candidate;
            break;
        }
    }
    if (!command) return false;

    // The lambda owns the args and the resolver by move. command points into the function-local
    // static table, so it stays valid for as long as the detached task runs.
    auto call = [this, command, args = CommandArgs(std::string(name), std::move(args)),
                 resolve = std::move(resolve)]() {
        CommandContext context{env_, app_};
        resolve(run_body(*command, context, args));
    };

    switch (command->mode) {
        case Mode::Main:
            call();
            break;
        case Mode::Blocking:
        case Mode::BlockingOrFallback:
            runtime::spawn_blocking(std::move(call));
            break;
        case Mode::Thread: {
            // Held in a shared_ptr so the callable is not consumed if std::thread's constructor
            // throws. The same task can then still be handed to spawn_blocking.
            auto task = std::make_shared<decltype(call)>(std::move(call));
            try {
                std::thread([task] { (*task)(); }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: run it as an ordinary task instead.
                runtime::spawn_blocking([task] { (*task)(); });
            }
            break;
        }
    }
    return true;
}

}  // namespace kelvara
