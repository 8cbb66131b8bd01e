#include "support/memory_growth.hpp"

#include <fstream>
#include <string>

namespace kelvara::test {
namespace {

// The value in KiB of one "Name:   N kB" line of /proc/self/status, or 0.
std::size_t status_kib(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stoul(line.substr(name.size() + 1));
    }
    return 0;
}

}  // namespace

bool MemoryGrowth::start() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak resident size
    clear.flush();
    if (!clear) return false;
    base_kib_ = status_kib("VmRSS");
    return base_kib_ > 0 && status_kib("VmHWM") <= base_kib_ + 1024;
}

std::size_t MemoryGrowth::peak_kib() const {
    std::size_t peak = status_kib("VmHWM");
    return peak > base_kib_ ? peak - base_kib_ : 0;
}

}  // namespace kelvara::test
