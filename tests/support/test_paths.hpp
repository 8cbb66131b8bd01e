// Where the test binaries find the build's other executables and the source
// tree's fixtures.
#pragma once

#include <filesystem>

namespace kelvara::test {

std::filesystem::path headless_path();
std::filesystem::path binary_dir();
std::filesystem::path source_dir();

}  // namespace kelvara::test
