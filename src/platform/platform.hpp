// Platform: what the core needs of the operating system's desktop services.
//
// Two implementations exist and both are compiled and tested everywhere.
// MacPlatform issues the macOS command lines (open, mdfind, PlistBuddy,
// osascript, Terminal launchers) with every absolute system path placed under
// a root prefix that tests can set. LinuxPlatform is the small stand-in the
// Linux build runs with: xdg-open, x-terminal-emulator, no app finder.
// Modules ask the platform; nothing else branches on the operating system.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class Platform {
public:
    virtual ~Platform() = default;

    // "mac" or "linux".
    virtual std::string_view name() const = 0;

    // The user's application-support directory, for the given home directory.
    virtual std::filesystem::path app_support_dir(const std::filesystem::path& home) const = 0;

    // An absolute system path ("/Applications", "/usr/bin/mdfind") as seen
    // on this machine: under the root prefix on the Mac platform.
    virtual std::filesystem::path system_path(std::string_view absolute) const = 0;

    // The command line that opens a URL or a file with its default
    // application ("open" / "xdg-open").
    virtual std::vector<std::string> open_command(const std::string& target) const = 0;

    // The command line that opens a Terminal window running this launcher
    // script ("open -a Terminal FILE", "x-terminal-emulator -e FILE"); a
    // program without "/" is looked up on PATH.
    virtual std::vector<std::string> terminal_command(const std::string& launcher) const = 0;

    // What the terminal command is.
    //  Opener: it asks the Terminal application to open the launcher and
    //   exits; its exit status is waited for.
    //  Window: it is the terminal window itself, running as long as the tool
    //   does. It is started on its own, away from this process, and watched
    //   for a short while: an early failing end is reported, and one still
    //   running is left to run.
    enum class TerminalStart { Opener, Window };
    virtual TerminalStart terminal_start() const = 0;

    // Where Terminal launcher scripts are written.
    //  SharedFolder: "zavo-desktop-launch" in the user's temporary directory
    //   (on macOS a folder of the user's own), one file per tool that each
    //   launch rewrites.
    //  FreshFolder: a new folder private to the user for every launch, under
    //   $XDG_RUNTIME_DIR when it is set, else in the temporary directory
    //   (shared by all users): no other user can take its name first, and a
    //   terminal that reads its launcher late still finds its own.
    enum class LauncherFolder { SharedFolder, FreshFolder };
    virtual LauncherFolder launcher_folder() const = 0;

    // The command line that opens an application bundle ("open -a BUNDLE").
    virtual std::vector<std::string> open_app_command(const std::string& bundle) const = 0;

    // The shell command that installs a downloaded Node.js package with
    // administrator rights (through osascript); none where the platform has
    // no such installer.
    virtual std::optional<std::string> node_package_install_script(
        const std::string& package) const = 0;

    // The command line that lists application bundles with this bundle
    // identifier, one path a line ("/usr/bin/mdfind"); none where the
    // platform has no app finder.
    virtual std::optional<std::vector<std::string>> app_search_command(
        const std::string& bundle_id) const = 0;
};

// root: the prefix under which absolute macOS paths are looked up ("" = "/").
std::shared_ptr<Platform> make_mac_platform(std::filesystem::path root = {});
std::shared_ptr<Platform> make_linux_platform(std::optional<std::filesystem::path> xdg_data_home);

}  // namespace kelvara
