// The Mac platform: macOS programs and folders, under an optional root prefix.
#include "platform/platform.hpp"
#include "platform/shell_quote.hpp"

namespace kelvara {
namespace {

class MacPlatform final : public Platform {
public:
    explicit MacPlatform(std::filesystem::path root) : root_(std::move(root)) {}

    std::string_view name() const override { return "mac"; }

    std::filesystem::path app_support_dir(const std::filesystem::path& home) const override {
        return home / "Library" / "Application Support";
    }

    std::filesystem::path system_path(std::string_view absolute) const override {
        if (root_.empty()) return std::filesystem::path(absolute);
        std::string_view relative = absolute;
        while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
        return root_ / std::filesystem::path(relative);
    }

    std::vector<std::string> open_command(const std::string& target) const override {
        // "open" is looked up on PATH, as the system program would be.
        return {"open", target};
    }

    std::vector<std::string> terminal_command(const std::string& launcher) const override {
        return {"open", "-a", "Terminal", launcher};
    }

    TerminalStart terminal_start() const override { return TerminalStart::Opener; }

    LauncherFolder launcher_folder() const override { return LauncherFolder::SharedFolder; }

    std::vector<std::string> open_app_command(const std::string& bundle) const override {
        return {"open", "-a", bundle};
    }

    std::optional<std::string> node_package_install_script(
        const std::string& package) const override {
        // The package path is quoted for the shell that "do shell script"
        // runs, and that command for AppleScript, and the whole script for
        // the shell that runs osascript.
        std::string command = "installer -pkg " + shell_quote(package) + " -target /";
        std::string script =
            "do shell script " + applescript_quote(command) + " with administrator privileges";
        return "osascript -e " + shell_quote(script);
    }

    std::optional<std::vector<std::string>> app_search_command(
        const std::string& bundle_id) const override {
        return std::vector<std::string>{system_path("/usr/bin/mdfind").string(),
                                        "kMDItemCFBundleIdentifier == '" + bundle_id + "'"};
    }

private:
    std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<Platform> make_mac_platform(std::filesystem::path root) {
    return std::make_shared<MacPlatform>(std::move(root));
}

}  // namespace kelvara
