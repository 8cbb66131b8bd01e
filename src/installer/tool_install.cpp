#include "installer/tool_install.hpp"

#include <chrono>

#include "agents/detect.hpp"
#include "agents/programs.hpp"
#include "installer/node_runtime.hpp"
#include "installer/run_command.hpp"
#include "lib/utf8.hpp"
#include "platform/opener.hpp"
#include "platform/path_augment.hpp"
#include "platform/shell_quote.hpp"

namespace kelvara::installer {
namespace {

constexpr std::chrono::seconds kUpdateTimeout{1200};
constexpr std::chrono::seconds kScriptTimeout{1200};
constexpr std::chrono::seconds kNpmTimeout{900};
constexpr std::size_t kOutputLines = 10;
constexpr std::size_t kOutputBytes = 1500;

bool is_installed(const Environment& env, std::string_view id) {
    for (const auto& agent : agents::detect_all(env))
        if (agent.id == id) return agent.installed;
    return false;
}

Result<InstallResult> done(std::string message) {
    return InstallResult{true, std::move(message)};
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The last lines of what a program printed: at most kOutputLines lines and
// kOutputBytes bytes, starting on a whole character.
std::string last_lines(const ProcessOutput& output) {
    std::string out_text(trim_unicode(lossy_utf8(output.stdout_text)));
    std::string err_text(trim_unicode(lossy_utf8(output.stderr_text)));
    std::string text =
        out_text.empty() || err_text.empty() ? out_text + err_text : out_text + "\n" + err_text;
    // start: 0, or the line feed before the first line kept.
    std::size_t start = text.size();
    for (std::size_t lines = 0; lines < kOutputLines; ++lines) {
        std::size_t feed = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
        if (feed == std::string::npos) {
            start = 0;
            break;
        }
        start = feed;
    }
    if (start < text.size() && text[start] == '\n') ++start;
    if (text.size() - start > kOutputBytes) start = text.size() - kOutputBytes;
    while (start < text.size() && is_continuation_byte(text[start])) ++start;
    return text.substr(start);
}

}  // namespace

Status tool_starts(const Environment& env, const ToolSpec& tool) {
    auto programs = launch_programs(tool.id);
    if (!programs || programs->empty()) return {};
    const std::string name(tool.name);
    std::optional<std::filesystem::path> program;
    for (std::string_view candidate : *programs)
        if ((program = agents::find_launch_binary(env, tool.id, candidate))) break;
    if (!program)
        return err(name + " was installed, but its program " + std::string(programs->front()) +
                   " was not found.");

    auto output = run_version_probe(env, *program);
    if (!output)
        return err(name + " was installed, but it could not be started: " + output.error());
    if (answered_version(*output)) return {};
    std::string said = last_lines(*output);
    std::string how;
    if (output->timed_out)
        how = "it did not answer in time";
    else if (!output->success())
        how = "it does not start (" + exit_status_text(*output) + ")";
    else
        how = "it did not answer with its version";
    return err(name + " was installed, but " + how + (said.empty() ? "." : ":\n" + said));
}

void to_json(OrderedJson& out, const InstallResult& result) {
    out = OrderedJson::object();
    out["ok"] = result.ok;
    out["message"] = result.message;
}

std::optional<std::string> installer_script(const ToolSpec& tool) {
    if (!tool.install_script) return std::nullopt;
    // A new file of our own (mktemp), never a fixed name in a shared folder.
    return "tmp=$(mktemp \"${TMPDIR:-/tmp}/zavo-install-" + std::string(tool.id) +
           ".XXXXXX\") || exit 1; curl -fsSL " + std::string(*tool.install_script) +
           " -o \"$tmp\" && bash \"$tmp\"; status=$?; rm -f \"$tmp\"; exit $status";
}

std::string npm_install_command(const std::filesystem::path& npm, const ToolSpec& tool) {
    return shell_quote(display_path(npm)) + " install -g " +
           std::string(tool.npm_package.value_or("")) + "@latest" + std::string(tool.npm_args);
}

Result<InstallResult> install_or_update(const Environment& env, const std::string& agent_id) {
    augment_path(env);
    const ToolSpec* tool = tool_spec(agent_id);
    if (!tool) return err("unsupported tool: " + agent_id);
    const std::string name(tool->name);

    if (tool->desktop) {
        if (Status opened = open_with_default_app(env, std::string(kClaudeDesktopDownloadUrl));
            !opened) {
            return err("could not open the Claude Desktop download page: " + opened.error());
        }
        return done(
            "Opened the Claude Desktop download page. Install it, then reopen ZAVO Desktop.");
    }

    if (tool->update_command && is_installed(env, tool->id)) {
        // A failed update falls through to a fresh install.
        if (run_command(env, std::string(*tool->update_command), kUpdateTimeout).ok())
            return done(name + " has been updated.");
    }

    std::optional<std::string> script_error;
    if (auto script = installer_script(*tool)) {
        auto ran = run_command(env, *script, kScriptTimeout);
        if (ran) {
            augment_path(env);
            Status starts = tool_starts(env, *tool);
            if (starts) return done(name + " has been installed. Restart it after configuration.");
            ran = err(starts.error());
        }
        script_error = ran.error();
    }
    if (!tool->npm_package) {
        if (script_error) return err(*script_error);
        return err("no install method is available for " + name);
    }

    auto npm = ensure_node(env);
    if (!npm) return err(npm.error());
    // The package may need a newer Node.js than the general minimum.
    if (auto range_text = package_node_range(env, *npm, *tool->npm_package)) {
        if (auto range = NodeRange::parse(*range_text)) {
            npm = ensure_node_range(env, *range, *range_text, name);
            if (!npm) return err(npm.error());
        }
    }
    auto installed = run_command(env, npm_install_command(*npm, *tool), kNpmTimeout);
    if (!installed) return err(installed.error());
    augment_path(env);
    if (Status starts = tool_starts(env, *tool); !starts) return err(starts.error());
    return done(name + " has been installed or updated.");
}

}  // namespace kelvara::installer
