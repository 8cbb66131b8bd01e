// The page's commands as a window sees them: a window (or the headless
// harness) hands each invocation through a CommandPort and gets its answer
// back exactly once; main-thread commands reach the running application
// through an AppHandle that the window supplies. The dispatcher is the one
// CommandPort; the window shell only knows this seam.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "platform/environment.hpp"

namespace kelvara {

// One answer: the JSON text of the value, or the error message.
struct Answer {
    bool ok = false;
    std::string text;
};

using Resolver = std::function<void(Answer)>;

// The application handle that the shell supplies to main-thread commands.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Ends the application with this status: at once where there is nothing
    // to save (no window), else after the window shell's orderly quit, in
    // which case it returns and the quit follows shortly.
    virtual void exit(int status) = 0;
};

class CommandPort {
public:
    virtual ~CommandPort() = default;

    // Runs a known command and returns true; returns false for any other
    // name, which the caller rejects with not_found_message().
    virtual bool dispatch(std::string_view name, Json args, Resolver resolve) = 0;

    // The environment the commands run with.
    virtual const Environment& env() const = 0;
};

// The refusal of a name that no command has.
std::string not_found_message(std::string_view name);

}  // namespace kelvara
