// The start-up hook and the start-up task.
#pragma once

#include "platform/environment.hpp"

namespace kelvara {

// The process-wide signal set-up, done first thing at start: SIGPIPE is
// ignored (a peer that goes away is an error code, never the end of the
// process), and SIGCHLD is back at its default action whatever the parent
// left it at, so that every program this process starts can be waited for
// and its exit status read.
void set_up_process_signals();

// Called once by the shell after it has created the window: raises the
// open-file limit, spawns start_gateway_on_launch on the shared runtime and
// returns at once.
void setup_app(const Environment& env);

// Raises the soft limit on open files to the hard limit, at most
// kOpenFileCeiling (a window shell may start the process with as few as
// 256). Never lowers it; a refusal leaves it as it was.
inline constexpr unsigned long kOpenFileCeiling = 65536;
void raise_open_file_limit();

// Starts the local gateway when an API key is stored; reports a failed start
// on standard error.
void start_gateway_on_launch(const Environment& env);

}  // namespace kelvara
