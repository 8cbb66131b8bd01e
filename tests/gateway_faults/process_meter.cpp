/*
 * Reads a process's resource use from Linux /proc. Descriptor and thread counts come from counting
 * entries under fd and task, and resident memory comes from the VmRSS line of status. open_fds
 * lists each descriptor with its link target.
 */
#include "gateway_faults/process_meter.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kelvara::test::gateway_faults {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    // An error opening or advancing the directory ends the loop, so a process that has gone counts
    // as zero instead of throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

}  // namespace

std::string ProcessUse::text() const {
    return std::to_string(fds) + " fds, " + std::to_string(threads) + " threads, " +
           std::to_string(rss_kib) + " KiB resident";
}

ProcessUse process_use(int pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    ProcessUse use;
    use.fds = entries(proc / "fd");
    use.threads = entries(proc / "task");
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 is a prefix test. The text after the six-character tag has leading
        // spaces and a "kB" suffix; stoul skips the spaces and stops at the suffix.
        if (line.rfind("VmRSS:", 0) == 0) use.rss_kib = std::stoul(line.substr(6));
    }
    return use;
}

std::string open_fds(int pid) {
    std::string out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code link_error;
        // When the link cannot be read, target is left empty, so the descriptor still appears with
        // nothing after the arrow.
        fs::path target = fs::read_symlink(it->path(), link_error);
        out += it->path().filename().string() + " -> " + target.string() + "\n";
    }
    return out;
}

}  // namespace kelvara::test::gateway_faults
