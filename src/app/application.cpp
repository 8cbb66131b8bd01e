#include "app/application.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/process_exit.hpp"
#include "app/startup.hpp"
#include "app/terminal_relay.hpp"
#include "backup/data_dir.hpp"
#include "context/app_context.hpp"
#include "platform/environment.hpp"
#include "platform/single_instance.hpp"
#include "platform/xdg_dirs.hpp"
#include "shell/folder_dialog.hpp"
#include "shell/present_window.hpp"
#include "shell/shell.hpp"

namespace kelvara {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// How long a start asks a running copy that does not answer yet: one that is
// starting answers at once, one that is ending lets go within its quit's limits.
constexpr std::chrono::milliseconds kRunningCopyLimit{10000};

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    exit_now(101);
}

struct ContextJob {
    std::string service_host;
    std::optional<AppContext> context;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(job->service_host);
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, and
// joined before the window exists.
AppContext build_context_on_big_stack(const std::string& service_host) {
    ContextJob job{service_host, std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 ||
        pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
        pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
        fatal("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed during creation");
    return std::move(*job.context);
}

}  // namespace

Environment application_environment() {
    Environment env = Environment::from_process(
        make_linux_platform(xdg_dir(EnvVars::from_process(), "XDG_DATA_HOME")));
    env.folder_dialog = shell::gtk_folder_dialog();
    return env;
}

void claim_single_copy(const Environment& env) {
    // Without the data folder there is no claim, and without the claim two
    // copies could run on one storage: the start ends instead.
    Result<std::filesystem::path> dir = backup::data_dir(env);
    if (!dir) fatal("error while running ZAVO Desktop: " + dir.error());
    Result<InstanceStart> start = claim_or_present(*dir, kRunningCopyLimit);
    if (!start) fatal("error while running ZAVO Desktop: " + start.error());
    if (!start->claim) exit_now(0);
    // Held for the life of the process.
    InstanceClaim* claim = start->claim.release();
    claim->serve(shell::present_window_from_any_thread);
}

int run() {
    set_up_process_signals();
    relay_terminal_signals();
    Environment env = application_environment();
    claim_single_copy(env);

    AppContext context = build_context_on_big_stack(env.service_host);

    shell::QuitHandle quit;
    Dispatcher dispatcher(env, quit);
    Result<int> ended =
        shell::run_window(context, dispatcher, quit, [&] { setup_app(dispatcher.env()); });
    if (!ended) fatal("error while running ZAVO Desktop: " + ended.error());
    // The window and the page are gone; commands still in flight end with the process.
    exit_now(*ended);
}

}  // namespace kelvara
