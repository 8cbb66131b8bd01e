/*
 * Builds the new PATH by collecting the home tool folders, then the given system folders, then the
 * current entries. The list is stable-sorted by path components, repeats are dropped and the rest
 * is joined with colons. augment_path passes the platform's /opt/homebrew/bin and /usr/local/bin
 * and applies the result through the variable cell's update.
 */
#include "platform/path_augment.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/path_order.hpp"

namespace kelvara {
namespace {

constexpr std::array<std::string_view, 10> kHomeToolFolders{
    ".local/bin",    ".grok/bin",       ".kimi-code/bin", ".minimax-code/bin", ".opencode/bin",
    ".claude/local", ".npm-global/bin", ".npm/bin",       ".local/node/bin",   "bin",
};

// Splits at every colon and keeps empty pieces, so "" gives one empty entry and "a::b" gives "a",
// "", "b".
std::vector<std::string> split_path(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

}  // namespace

std::span<const std::string_view> home_tool_folders() {
    return kHomeToolFolders;
}

std::optional<std::string> augmented_path(const std::filesystem::path& home,
                                          std::span<const std::string> system_folders,
                                          const std::optional<std::string>& current) {
    std::vector<std::string> entries;
    // With an empty home, all ten home folders are left out rather than becoming relative entries.
    if (!home.empty()) {
        for (std::string_view folder : kHomeToolFolders)
            entries.push_back((home / folder).string());
    }
    entries.insert(entries.end(), system_folders.begin(), system_folders.end());
    for (std::string& entry : split_path(current.value_or(""))) entries.push_back(std::move(entry));

    // stable_sort keeps equal paths in the order they were added, so unique keeps the first
    // spelling met: a home folder's, then a system folder's, then the user's own.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::string& a, const std::string& b) {
                         return compare_path_components(a, b) < 0;
                     });
    auto last =
        std::unique(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
            return compare_path_components(a, b) == 0;
        });
    entries.erase(last, entries.end());

    std::string joined;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // A colon inside a home or system folder cannot be written into PATH, so the whole rewrite
        // is refused. User entries never hold one, since they were split at colons.
        if (entries[k].find(':') != std::string::npos) return std::nullopt;
        if (k > 0) joined += ':';
        joined += entries[k];
    }
    return joined;
}

void augment_path(const Environment& env) {
    const std::array<std::string, 2> system_folders{
        env.platform->system_path("/opt/homebrew/bin").string(),
        env.platform->system_path("/usr/local/bin").string(),
    };
    env.vars->update("PATH", [&](const std::optional<std::string>& current) {
        return augmented_path(env.home, system_folders, current);
    });
}

}  // namespace kelvara
