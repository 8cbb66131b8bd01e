// Loopback ports for tests that start servers of their own.
#pragma once

#include <cstdint>

namespace kelvara::test {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

}  // namespace kelvara::test
