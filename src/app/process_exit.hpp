// Ending the process: stdio is flushed, then the process ends at once, with
// commands possibly still in flight on other threads.
#pragma once

#include "app/dispatcher.hpp"

namespace kelvara {

[[noreturn]] void exit_now(int status);

// The application handle of a process without a window: nothing to save,
// so an exit request ends the process at once.
class ProcessExitHandle final : public AppHandle {
public:
    [[noreturn]] void exit(int status) override { exit_now(status); }
};

}  // namespace kelvara
