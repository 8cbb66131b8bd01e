// An Environment for in-process tests: a given home, a variable cell holding
// only the given variables, the Mac platform under a root prefix, and a fixed
// service host.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/environment.hpp"

namespace kelvara::test {

inline constexpr const char* kTestServiceHost = "service.test";

Environment mac_test_env(const std::filesystem::path& home, const std::filesystem::path& root,
                         std::map<std::string, std::string> vars = {});

// Writes a small shell script and makes it executable.
void write_executable(const std::filesystem::path& path, const std::string& script = "exit 0\n");

}  // namespace kelvara::test
