#include "platform/app_finder.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "lib/utf8.hpp"
#include "platform/process.hpp"

namespace kelvara {
namespace {

// The metadata search answers in well under a second on a healthy index; a
// search that hangs must not keep the agent list from loading.
constexpr std::chrono::seconds kSearchTimeout{15};

bool directory_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::filesystem::path> mac_app_target(const Environment& env,
                                                    std::string_view bundle_name,
                                                    std::string_view bundle_id) {
    auto search = env.platform->app_search_command(std::string(bundle_id));
    if (!search || search->empty()) return std::nullopt;

    std::vector<std::filesystem::path> candidates{env.platform->system_path("/Applications") /
                                                  bundle_name};
    if (!env.home.empty()) candidates.push_back(env.home / "Applications" / bundle_name);
    for (const auto& candidate : candidates)
        if (directory_exists(candidate)) return candidate;

    ProcessRequest request;
    request.program = search->front();
    request.args.assign(search->begin() + 1, search->end());
    request.env = env.vars->snapshot();
    request.timeout = kSearchTimeout;
    auto result = run_process(request);
    if (!result || !result->success()) return std::nullopt;

    std::string text = lossy_utf8(result->stdout_text);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && directory_exists(std::filesystem::path(line))) {
            return std::filesystem::path(line);
        }
    }
    return std::nullopt;
}

}  // namespace kelvara
