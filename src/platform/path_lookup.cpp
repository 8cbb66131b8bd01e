/*
 * Resolves a program name to an absolute executable path by walking PATH's colon-separated folders
 * in order and checking each candidate with stat and access.
 */
#include "platform/path_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kelvara {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // stat follows symbolic links, so a link to a regular executable file qualifies; access checks
    // execute permission for the real user.
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_in_path(std::string_view path_value,
                                                  std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    // The <= lets an empty entry after a final colon be visited: for "a:" the entry "" at start 2
    // is skipped, start becomes 3 and the loop ends.
    while (start <= path_value.size()) {
        std::size_t colon = path_value.find(':', start);
        if (colon == std::string_view::npos) colon = path_value.size();
        std::string_view folder = path_value.substr(start, colon - start);
        start = colon + 1;
        if (folder.empty() || folder.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / program;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(const EnvVars& vars, std::string_view program) {
    std::optional<std::string> path_value = vars.get("PATH");
    if (!path_value) return std::nullopt;
    return find_in_path(*path_value, program);
}

}  // namespace kelvara
