#include "agents/programs.hpp"

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "agents/agent_record.hpp"
#include "lib/utf8.hpp"
#include "platform/app_finder.hpp"
#include "platform/path_augment.hpp"
#include "platform/path_lookup.hpp"

namespace kelvara::agents {
namespace {

struct CliSearch {
    std::string_view program;
    std::array<std::string_view, 4> home_folders;  // below the home directory
    std::vector<std::string_view> refused_fragments;
    std::string_view refused_exe;  // refused at the end of a "\windowsapps\" path
};

const CliSearch& search_for(CliTool tool) {
    static const CliSearch codex{
        "codex",
        {".local/bin", ".codex/bin", ".npm-global/bin", ".npm/bin"},
        {"\\programs\\codex\\", "\\program files\\codex\\", "\\program files (x86)\\codex\\",
         "\\appdata\\local\\codex\\", "\\programs\\openai\\codex\\", "\\codex.app\\"},
        "\\codex.exe",
    };
    static const CliSearch claude{
        "claude",
        {".local/bin", ".claude/local", ".npm-global/bin", ".npm/bin"},
        {"\\anthropicclaude\\", "\\claude-3p\\", "\\programs\\claude\\",
         "\\program files\\claude\\", "\\program files (x86)\\claude\\",
         "\\appdata\\local\\claude\\", "\\applications\\claude.app\\"},
        "\\claude.exe",
    };
    return tool == CliTool::Codex ? codex : claude;
}

bool regular_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool inside_desktop_install(CliTool tool, const std::filesystem::path& path) {
    const CliSearch& search = search_for(tool);
    std::string text = lossy_utf8(path.native());
    for (char& c : text) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view fragment : search.refused_fragments)
        if (text.find(fragment) != std::string::npos) return true;
    return text.ends_with(search.refused_exe) && text.find("\\windowsapps\\") != std::string::npos;
}

std::optional<std::filesystem::path> codex_cli_binary(const Environment& env) {
    return cli_binary(env, CliTool::Codex);
}

std::optional<std::filesystem::path> claude_cli_binary(const Environment& env) {
    return cli_binary(env, CliTool::Claude);
}

std::optional<std::filesystem::path> cli_binary(const Environment& env, CliTool tool) {
    const CliSearch& search = search_for(tool);
    augment_path(env);

    std::vector<std::filesystem::path> candidates;
    if (!env.home.empty()) {
        for (std::string_view folder : search.home_folders)
            candidates.push_back(env.home / folder / search.program);
    }
    for (std::string_view folder : {"/opt/homebrew/bin", "/usr/local/bin"})
        candidates.push_back(env.platform->system_path(folder) / search.program);
    for (const auto& candidate : candidates)
        if (regular_file_exists(candidate)) return candidate;

    augment_path(env);
    auto hit = find_on_path(*env.vars, search.program);
    if (!hit || inside_desktop_install(tool, *hit)) return std::nullopt;
    return hit;
}

std::optional<std::filesystem::path> find_launch_binary(const Environment& env,
                                                        std::string_view tool_id,
                                                        std::string_view program) {
    if (const AgentRecord* agent = find_agent(tool_id); agent && agent->cli)
        return cli_binary(env, *agent->cli);
    augment_path(env);
    return find_on_path(*env.vars, program);
}

std::optional<std::filesystem::path> find_app(const Environment& env, const DesktopApp& app) {
    return mac_app_target(env, app.bundle, app.bundle_id);
}

}  // namespace kelvara::agents
