#include "installer/tool_install.hpp"

#include <chrono>

#include "agents/detect.hpp"
#include "auth/login_browser.hpp"
#include "installer/node_runtime.hpp"
#include "installer/path_augment.hpp"
#include "installer/run_command.hpp"
#include "lib/utf8.hpp"
#include "platform/shell_quote.hpp"

namespace kelvara::installer {
namespace {

constexpr std::chrono::seconds kUpdateTimeout{1200};
constexpr std::chrono::seconds kScriptTimeout{1200};
constexpr std::chrono::seconds kNpmTimeout{900};

bool is_installed(const Environment& env, std::string_view id) {
    for (const auto& agent : agents::detect_all(env))
        if (agent.id == id) return agent.installed;
    return false;
}

Result<InstallResult> done(std::string message) {
    return InstallResult{true, std::move(message)};
}

}  // namespace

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
        if (Status opened = login::open_in_browser(env, std::string(kClaudeDesktopDownloadUrl));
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
            return done(name + " has been installed. Restart it after configuration.");
        }
        script_error = ran.error();
    }
    if (!tool->npm_package) {
        if (script_error) return err(*script_error);
        return err("no install method is available for " + name);
    }

    auto npm = ensure_node(env);
    if (!npm) return err(npm.error());
    auto installed = run_command(env, npm_install_command(*npm, *tool), kNpmTimeout);
    if (!installed) return err(installed.error());
    augment_path(env);
    return done(name + " has been installed or updated.");
}

}  // namespace kelvara::installer
