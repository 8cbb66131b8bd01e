// Starting things for the user: a command-line tool in a new Terminal
// window through a generated ".command" launcher script, the Claude Desktop
// and Codex desktop apps, and the choose-folder dialog for the project
// folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "installer/tool_install.hpp"
#include "lib/result.hpp"
#include "platform/environment.hpp"

namespace kelvara::installer {

// None for no folder (null or blank), the folder's canonical path, or
// "The selected project folder no longer exists." /
// "Could not read the selected project folder: {error}".
Result<std::optional<std::filesystem::path>> launch_cwd(const std::optional<std::string>& cwd);

// The launcher script: "#!/bin/sh", a cd into the folder (or "$HOME") that
// gives up when it fails, and exec of the executable. Paths are written as
// their bytes, quoted, whether or not they are UTF-8.
std::string launcher_script(const std::filesystem::path& executable,
                            const std::optional<std::filesystem::path>& folder);

// The launcher's file name for a tool id: every character outside
// [A-Za-z0-9-] replaced by "_", then ".command".
std::string launcher_file_name(std::string_view tool_id);

// Writes the launcher into the user's temporary directory +
// "zavo-desktop-launch", through a new temporary file renamed into place,
// mode 0700. The folder, and any missing parent made for it, is made 0700
// whatever the umask; one already there must be a directory of this user's,
// not a link, and is set to 0700 before anything is written, nothing in it
// trusted. Answers the launcher's path.
Result<std::filesystem::path> write_macos_launcher(
    const Environment& env, std::string_view tool_id, const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& folder);

// The script of a launcher in a folder of its own: the launcher script with
// a line after "#!/bin/sh" that removes the launcher file and then its
// folder, once the shell has the file open and is running it.
std::string private_launcher_script(const std::filesystem::path& launcher,
                                    const std::filesystem::path& executable,
                                    const std::optional<std::filesystem::path>& folder);

// Writes the launcher into a fresh folder of its own, private to the user
// (0700 whatever the umask), made under $XDG_RUNTIME_DIR when that is set to
// an absolute path, else in the user's temporary directory:
// {base}/zavo-desktop-launch-XXXXXX/{tool}.command, mode 0700, with the
// private_launcher_script. Every call makes a new folder, so a launch never
// rewrites the file of an earlier one that its terminal has yet to read, and
// each launcher removes only its own folder. Answers the file's path.
Result<std::filesystem::path> write_private_launcher(
    const Environment& env, std::string_view tool_id, const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& folder);

// Opens an application bundle ("open -a BUNDLE") and waits for the opener.
Status open_desktop_target(const Environment& env, const std::filesystem::path& bundle);

// The launch_agent command.
Result<InstallResult> launch(const Environment& env, const std::string& agent_id,
                             const std::optional<std::string>& cwd);

// The launch_codex_desktop command.
Result<InstallResult> launch_codex_desktop(const Environment& env);

// The dialog's two buttons in the page's language; none: the dialog's own words.
struct FolderButtonLabels {
    std::optional<std::string> accept;
    std::optional<std::string> cancel;
};

// The pick_folder command: the chosen folder, or none when cancelled.
std::optional<std::string> pick_folder(const Environment& env,
                                       const std::optional<std::string>& default_path,
                                       const std::optional<std::string>& title,
                                       const FolderButtonLabels& labels = {});

}  // namespace kelvara::installer
