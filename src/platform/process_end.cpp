/*
 * Flushes C stdio, then _exit skips atexit handlers and static destructors.
 */
#include "platform/process_end.hpp"

#include <unistd.h>

#include <cstdio>

namespace kelvara {

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace kelvara
