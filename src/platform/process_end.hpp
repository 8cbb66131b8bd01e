// Ending this process at once: stdio is flushed, then the process ends, with
// work possibly still in flight on other threads.
#pragma once

namespace kelvara {

[[noreturn]] void exit_now(int status);

}  // namespace kelvara
