#include "support/test_paths.hpp"

namespace kelvara::test {

std::filesystem::path headless_path() { return KELVARA_HEADLESS_PATH; }
std::filesystem::path binary_dir() { return KELVARA_BINARY_DIR; }
std::filesystem::path source_dir() { return KELVARA_SOURCE_DIR; }

}  // namespace kelvara::test
