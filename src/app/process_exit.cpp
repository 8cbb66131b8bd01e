/*
 * Flushes the C standard output streams, then ends the process at once with _exit, skipping atexit
 * handlers and static destructors.
 */
#include "app/process_exit.hpp"

#include <unistd.h>

#include <cstdio>

namespace kelvara {

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace kelvara
