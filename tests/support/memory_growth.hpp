// How far the resident memory of this process rises during a stretch of
// work: the kernel's peak mark (VmHWM) is reset at the start, so the peak
// read at the end belongs to that stretch alone (Linux).
#pragma once

#include <cstddef>

namespace kelvara::test {

class MemoryGrowth {
public:
    // Resets the peak mark; false when this system cannot (the caller skips).
    bool start();
    // KiB by which the peak since start() exceeds the resident size then.
    std::size_t peak_kib() const;

private:
    std::size_t base_kib_ = 0;
};

}  // namespace kelvara::test
