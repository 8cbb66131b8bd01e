// Shared fixture of the backup tests: a temporary HOME with the Mac
// platform, and small inspectors for modes, links and leftovers.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "support/temp_dir.hpp"

namespace kelvara::test {

inline Environment home_env(const std::filesystem::path& home) {
    Environment env;
    env.home = home;
    env.vars = std::make_shared<EnvVars>();
    env.platform = make_mac_platform();
    return env;
}

// The permission bits of path (links followed), or -1.
inline int mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// Temporary files of atomic writes left anywhere under root.
inline std::vector<std::string> temp_leftovers(const std::filesystem::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename().native().starts_with(".zavo-tmp-"))
            found.push_back(it->path().native());
    }
    return found;
}

}  // namespace kelvara::test
