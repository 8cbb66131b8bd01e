#include "installer/launch.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "agents/agent_record.hpp"
#include "agents/programs.hpp"
#include "installer/tool_table.hpp"
#include "lib/file_io.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"
#include "platform/app_finder.hpp"
#include "platform/file_names.hpp"
#include "platform/path_augment.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"
#include "platform/shell_quote.hpp"
#include "platform/user_dirs.hpp"
#include "platform/xdg_dirs.hpp"

namespace kelvara::installer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLauncherFolder = "zavo-desktop-launch";
// "open" returns as soon as the application has been asked to open the file.
constexpr std::chrono::seconds kOpenerTimeout{60};
// A terminal window that fails to start ends within this; one still running
// then is taken to have opened.
constexpr std::chrono::seconds kTerminalGrace{2};

bool is_directory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The program of a command line: as given when it names a path, otherwise
// looked up on PATH; none when it is not there.
std::optional<std::filesystem::path> program_of(const Environment& env,
                                                const std::vector<std::string>& argv) {
    if (argv.front().find('/') != std::string::npos) return std::filesystem::path(argv.front());
    return find_on_path(*env.vars, argv.front());
}

// Runs an opener command line to its end.
Result<ProcessOutput> run_opener(const Environment& env, const std::vector<std::string>& argv) {
    std::optional<std::filesystem::path> program = program_of(env, argv);
    if (!program) return err(os_error(ENOENT));
    ProcessRequest request;
    request.program = *program;
    request.args.assign(argv.begin() + 1, argv.end());
    request.env = env.vars->snapshot();
    request.timeout = kOpenerTimeout;
    return run_process(request);
}

// A descriptor that closes itself.
class DirFd {
public:
    explicit DirFd(int fd) : fd_(fd) {}
    DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The shared launcher folder, made 0700 whatever the umask. Terminal runs
// what is in there, so nobody else may put a file in it: an existing folder
// must be a directory of this user's (never a link), and is closed to others
// before anything is written into it.
Result<DirFd> open_own_launcher_folder(const std::filesystem::path& dir) {
    if (int error = create_dir_all(dir.parent_path(), /*private_dirs=*/true); error != 0)
        return err(os_error(error));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error(errno));
    const std::string shown = display_path(dir);
    DirFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return err(shown + " is not a directory");
        return err(os_error(errno));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return err(os_error(errno));
    if (info.st_uid != ::geteuid()) return err(shown + " belongs to another user");
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return err(os_error(errno));
    return fd;
}

// How a terminal's start went.
enum class TerminalOpened {
    Yes,
    Failed,    // it never got to run the launcher
    TimedOut,  // its opener did not answer: it may yet run the launcher
};

// Opens a terminal window running the launcher. An opener is waited for; a
// terminal window is started on its own and watched for an early end. A
// terminal that is not on PATH fails like one that ends at once. An error
// when it could not be started at all.
Result<TerminalOpened> open_terminal(const Environment& env,
                                     const std::filesystem::path& launcher) {
    std::vector<std::string> argv = env.platform->terminal_command(launcher.string());
    if (env.platform->terminal_start() == Platform::TerminalStart::Opener) {
        auto opened = run_opener(env, argv);
        if (!opened) return err(opened.error());
        if (opened->success()) return TerminalOpened::Yes;
        return opened->timed_out ? TerminalOpened::TimedOut : TerminalOpened::Failed;
    }
    std::optional<std::filesystem::path> program = program_of(env, argv);
    if (!program) return TerminalOpened::Failed;
    DetachedRequest request;
    request.program = *program;
    request.args.assign(argv.begin() + 1, argv.end());
    request.env = env.vars->snapshot();
    request.grace = kTerminalGrace;
    request.own_session = true;
    auto started = start_detached(request);
    if (!started) return err(started.error());
    if (started->ended && started->exit_code != 0) return TerminalOpened::Failed;
    return TerminalOpened::Yes;
}

std::string join_or(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += " or ";
        out += names[i];
    }
    return out;
}

}  // namespace

Result<std::optional<std::filesystem::path>> launch_cwd(const std::optional<std::string>& cwd) {
    using Folder = std::optional<std::filesystem::path>;
    if (!cwd || trim_unicode(*cwd).empty()) return Folder();
    if (!is_directory(*cwd)) return err("The selected project folder no longer exists.");
    char* resolved = ::realpath(cwd->c_str(), nullptr);
    if (!resolved) return err("Could not read the selected project folder: " + os_error(errno));
    std::filesystem::path path(resolved);
    ::free(resolved);
    return Folder(path);
}

std::string launcher_script(const std::filesystem::path& executable,
                            const std::optional<std::filesystem::path>& folder) {
    std::string script = "#!/bin/sh\n";
    if (folder) {
        script += "cd " + shell_quote(folder->string()) + " || exit 1\n";
    } else {
        script += "cd \"$HOME\" || exit 1\n";
    }
    script += "exec " + shell_quote(executable.string()) + "\n";
    return script;
}

std::string private_launcher_script(const std::filesystem::path& launcher,
                                    const std::filesystem::path& executable,
                                    const std::optional<std::filesystem::path>& folder) {
    std::string script = launcher_script(executable, folder);
    // The shell reads on from the file it has open; the names are its own
    // folder's, quoted byte for byte.
    std::string removal = "rm -f -- " + shell_quote(launcher.string()) + " && rmdir -- " +
                          shell_quote(launcher.parent_path().string()) + "\n";
    return script.insert(script.find('\n') + 1, removal);
}

std::string launcher_file_name(std::string_view tool_id) {
    return replace_unsafe_characters(tool_id, "-") + ".command";
}

Result<std::filesystem::path> write_private_launcher(
    const Environment& env, std::string_view tool_id, const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& folder) {
    std::filesystem::path base = user_temp_dir(*env.vars);
    if (auto runtime = xdg_dir(*env.vars, "XDG_RUNTIME_DIR")) base = *runtime;
    std::string dir = (base / (std::string(kLauncherFolder) + "-XXXXXX")).string();
    if (::mkdtemp(dir.data()) == nullptr)
        return err("could not create launcher directory: " + os_error(errno));
    // mkdtemp asks for 0700, which the umask may still take bits from.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0 || ::fchmod(dir_fd, 0700) != 0) {
        int error = errno;
        if (dir_fd >= 0) ::close(dir_fd);
        ::rmdir(dir.c_str());
        return err("could not create launcher directory: " + os_error(error));
    }

    const std::string name = launcher_file_name(tool_id);
    auto fail = [&](const std::string& message, int fd) -> Result<std::filesystem::path> {
        if (fd >= 0) ::close(fd);
        ::unlinkat(dir_fd, name.c_str(), 0);
        ::close(dir_fd);
        ::rmdir(dir.c_str());
        return err(message);
    };
    int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return fail("could not write launcher: " + os_error(errno), -1);
    const std::filesystem::path launcher = std::filesystem::path(dir) / name;
    if (int error = write_all(fd, private_launcher_script(launcher, executable, folder));
        error != 0)
        return fail("could not write launcher: " + os_error(error), fd);
    if (::fchmod(fd, 0700) != 0)
        return fail("could not make launcher executable: " + os_error(errno), fd);
    if (::close(fd) != 0) return fail("could not write launcher: " + os_error(errno), -1);
    ::close(dir_fd);
    return launcher;
}

void remove_private_launcher(const std::filesystem::path& launcher) {
    ::unlink(launcher.c_str());
    ::rmdir(launcher.parent_path().c_str());
}

Result<std::filesystem::path> write_macos_launcher(
    const Environment& env, std::string_view tool_id, const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& folder) {
    auto dir = open_own_launcher_folder(user_temp_dir(*env.vars) / kLauncherFolder);
    if (!dir) return err("could not create launcher directory: " + dir.error());
    const int dir_fd = dir->get();

    // A new file of ours, renamed over the launcher's name: whatever is at
    // that name (a file or link left by someone else) is replaced, never
    // followed or written through.
    const std::string name = launcher_file_name(tool_id);
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = ".launcher-" + std::to_string(::getpid()) + "-" +
                    std::to_string(Clock::now().time_since_epoch().count()) + "-" +
                    std::to_string(attempt);
        fd = ::openat(dir_fd, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return err("could not write launcher: " + os_error(errno));
    auto fail = [&](const std::string& message) -> Result<std::filesystem::path> {
        ::close(fd);
        ::unlinkat(dir_fd, temporary.c_str(), 0);
        return err(message);
    };
    if (int error = write_all(fd, launcher_script(executable, folder)); error != 0)
        return fail("could not write launcher: " + os_error(error));
    if (::fchmod(fd, 0700) != 0)
        return fail("could not make launcher executable: " + os_error(errno));
    if (::close(fd) != 0) {
        int error = errno;
        ::unlinkat(dir_fd, temporary.c_str(), 0);
        return err("could not write launcher: " + os_error(error));
    }
    if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) {
        int error = errno;
        ::unlinkat(dir_fd, temporary.c_str(), 0);
        return err("could not write launcher: " + os_error(error));
    }
    return user_temp_dir(*env.vars) / kLauncherFolder / name;
}

Status open_desktop_target(const Environment& env, const std::filesystem::path& bundle) {
    auto opened = run_opener(env, env.platform->open_app_command(bundle.string()));
    if (!opened) return err("could not open desktop app: " + opened.error());
    if (!opened->success()) return err("desktop app could not be opened");
    return {};
}

Result<InstallResult> launch(const Environment& env, const std::string& agent_id,
                             const std::optional<std::string>& cwd) {
    augment_path(env);
    auto folder = launch_cwd(cwd);
    if (!folder) return err(folder.error());

    if (const agents::AgentRecord* agent = agents::find_agent(agent_id);
        agent && agent->desktop()) {
        const std::string name(agent->name);
        auto app = agents::find_app(env, *agent->app);
        if (!app) return err(name + " is not installed or its executable was not found");
        if (Status opened = open_desktop_target(env, *app); !opened) return err(opened.error());
        return InstallResult{true, name + " opened."};
    }

    auto programs = launch_programs(agent_id);
    if (!programs) return err("unsupported tool: " + agent_id);
    for (std::string_view program : *programs) {
        auto executable = agents::find_launch_binary(env, agent_id, program);
        if (!executable) continue;
        const bool fresh = env.platform->launcher_folder() == Platform::LauncherFolder::FreshFolder;
        auto launcher = fresh ? write_private_launcher(env, agent_id, *executable, *folder)
                              : write_macos_launcher(env, agent_id, *executable, *folder);
        if (!launcher) return err(launcher.error());
        auto opened = open_terminal(env, *launcher);
        // A fresh folder goes with its launcher once the terminal runs it;
        // when no terminal will, nothing else will remove it.
        if (fresh && (!opened || *opened == TerminalOpened::Failed))
            remove_private_launcher(*launcher);
        if (!opened) return err("could not open Terminal: " + opened.error());
        if (*opened != TerminalOpened::Yes) return err("could not start the tool in Terminal");
        return InstallResult{true, std::string(program) + " started in Terminal."};
    }
    return err(join_or(*programs) + " is not installed");
}

Result<InstallResult> launch_codex_desktop(const Environment& env) {
    auto app = mac_app_target(env, agents::kCodexAppBundle, agents::kCodexAppBundleId);
    if (!app) return err("Codex desktop app is not installed");
    if (Status opened = open_desktop_target(env, *app); !opened) return err(opened.error());
    return InstallResult{true, "Codex desktop app opened."};
}

std::optional<std::string> pick_folder(const Environment& env,
                                       const std::optional<std::string>& default_path,
                                       const std::optional<std::string>& title,
                                       const FolderButtonLabels& labels) {
    FolderDialogRequest request;
    request.title = title.value_or("Select project folder");
    request.accept_label = labels.accept.value_or("");
    request.cancel_label = labels.cancel.value_or("");
    if (default_path && !trim_unicode(*default_path).empty() && is_directory(*default_path))
        request.start = *default_path;
    if (!env.folder_dialog) return std::nullopt;
    auto chosen = env.folder_dialog(request);
    if (!chosen) return std::nullopt;
    return display_path(*chosen);
}

}  // namespace kelvara::installer
