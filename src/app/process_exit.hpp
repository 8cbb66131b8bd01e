// The application handle of a process without a window: nothing to save,
// so an exit request ends the process at once.
#pragma once

#include "platform/command_port.hpp"
#include "platform/process_end.hpp"

namespace kelvara {

class ProcessExitHandle final : public AppHandle {
public:
    [[noreturn]] void exit(int status) override { exit_now(status); }
};

}  // namespace kelvara
