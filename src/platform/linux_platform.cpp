// The Linux stand-in platform: XDG folders, xdg-open and x-terminal-emulator;
// no app finder and no Node.js package installer.
#include "platform/platform.hpp"

namespace kelvara {
namespace {

class LinuxPlatform final : public Platform {
public:
    explicit LinuxPlatform(std::optional<std::filesystem::path> xdg_data_home)
        : xdg_data_home_(std::move(xdg_data_home)) {}

    std::string_view name() const override { return "linux"; }

    std::filesystem::path app_support_dir(const std::filesystem::path& home) const override {
        if (xdg_data_home_ && xdg_data_home_->is_absolute()) return *xdg_data_home_;
        return home / ".local" / "share";
    }

    std::filesystem::path system_path(std::string_view absolute) const override {
        return std::filesystem::path(absolute);
    }

    std::vector<std::string> open_command(const std::string& target) const override {
        return {"xdg-open", target};
    }

    std::vector<std::string> terminal_command(const std::string& launcher) const override {
        // The terminal window itself, started like any other program; the
        // launcher's path is an argument, never part of a command line.
        return {"x-terminal-emulator", "-e", launcher};
    }

    TerminalStart terminal_start() const override { return TerminalStart::Window; }

    LauncherFolder launcher_folder() const override { return LauncherFolder::FreshFolder; }

    std::vector<std::string> open_app_command(const std::string& bundle) const override {
        return {"xdg-open", bundle};
    }

    std::optional<std::string> node_package_install_script(const std::string&) const override {
        return std::nullopt;
    }

    std::optional<std::vector<std::string>> app_search_command(const std::string&) const override {
        return std::nullopt;
    }

private:
    std::optional<std::filesystem::path> xdg_data_home_;
};

}  // namespace

std::shared_ptr<Platform> make_linux_platform(std::optional<std::filesystem::path> xdg_data_home) {
    return std::make_shared<LinuxPlatform>(std::move(xdg_data_home));
}

}  // namespace kelvara
