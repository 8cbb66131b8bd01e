// What a running process holds, read from /proc: its open file descriptors,
// its threads and its resident memory.
#pragma once

#include <cstddef>
#include <string>

namespace kelvara::test::gateway_faults {

struct ProcessUse {
    std::size_t fds = 0;
    std::size_t threads = 0;
    std::size_t rss_kib = 0;

    std::string text() const;  // "N fds, N threads, N KiB resident"
};

// The use of process `pid` now (zeros once it has gone).
ProcessUse process_use(int pid);

// The file descriptors of `pid`, each as its link text ("socket:[N]", a
// path, ...), one a line, for a message about what was left open.
std::string open_fds(int pid);

}  // namespace kelvara::test::gateway_faults
