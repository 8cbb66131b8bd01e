// kelvara-shell-probe: runs the real window shell and drives it from inside,
// for the window tests. It starts exactly as the application does (context,
// dispatcher, setup hook), waits for the page, runs one scenario through the
// web view and prints one JSON line per step:
//   {"step":"name","value":...}
// then quits the way --quit-by says: the window's close button (the
// default), quit_app from the page, SIGTERM, SIGINT or SIGHUP sent to the
// process, or SIGINT (Ctrl+C) or SIGHUP (the terminal closed) sent to the
// foreground process group of its terminal, as the terminal and its shell
// do. The process ends the way the application does, with the status its
// quit asked for.
//
//   kelvara-shell-probe --scenario smoke|store|load|folder [--value TEXT]
//                       [--snapshot PNG]
//   kelvara-shell-probe --scenario quit [--value busy]
//   kelvara-shell-probe --scenario language|canvas-edit|canvas-read
//                       [--value TEXT] [--keys TEXT]
//                       [--quit-by close|quit_app|sigterm|sigint|sighup|ctrl-c|
//                                  terminal-closed]
//                       [--service URL]
//   kelvara-shell-probe --scenario stalled-quit [--quit-by close|quit_app|sigterm]
//   kelvara-shell-probe --scenario journey --service URL --gateway-port N
//                       --artifacts DIR --handover DIR
// Any scenario: --hold FILE keeps the window until FILE exists, then quits.
// The probe is the one copy of the application, as the application is; once
// its window is shown it reports "shown": the window's X id, whether another
// process still held the web storage at that moment and whether the page had
// been asked to load yet.
//
// Every run reports when its window was unmapped: whether the event loop
// still ran then, whether the page's web process was stopped, and how long
// after the quit request that was. A quit_app that reaches the core is
// looked at right behind ("behindQuit", see RecordedQuit): whether the
// window was still shown when the main loop next served its input.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <string>

#include "../x_window_close.hpp"
#include "app/application.hpp"
#include "app/dispatcher.hpp"
#include "app/process_exit.hpp"
#include "app/startup.hpp"
#include "app/terminal_relay.hpp"
#include "context/app_context.hpp"
#include "journey_scenario.hpp"
#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "probe_steps.hpp"
#include "restart_scenarios.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/helper_processes.hpp"
#include "shell/web_data_dir.hpp"

// Last: Xlib defines macros (Status, ...) that clash with our names.
#include <gdk/gdkx.h>

namespace {

using namespace kelvara;
using namespace kelvara::probe;

// Waits until the page's script has rendered into #root, then asks the
// bridge for the version the way the page's invoke() does.
const char* const kWaitForPage = R"JS(
    const root = document.getElementById('root');
    for (let i = 0; i < 200 && !(root && root.childElementCount > 0); i++) {
        await new Promise(r => setTimeout(r, 50));
    }
    let version = null;
    try {
        version = JSON.parse(await window.webkit.messageHandlers.kelvara.postMessage(
            JSON.stringify({ cmd: 'app_version', args: {} })));
    } catch (e) { version = 'error: ' + e.message; }
    const module = document.querySelector('script[type="module"]');
    const stylesheet = document.querySelector('link[rel="stylesheet"]');
    return JSON.stringify({
        rendered: !!root && root.childElementCount > 0,
        version,
        title: document.title,
        href: location.href,
        module: module ? module.src : null,
        stylesheetLoaded: !!stylesheet && !!stylesheet.sheet && stylesheet.sheet.cssRules.length > 0,
        secure: window.isSecureContext,
    });
)JS";

const char* const kCspCheck = R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', e => violations.push({
        directive: e.effectiveDirective, blocked: e.blockedURI, policy: e.originalPolicy }));
    window.__inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.head.appendChild(inline);
    // Images may come from any HTTPS host: this one fails to load, but is not refused.
    const image = document.createElement('img');
    image.src = 'https://images.invalid/result.png';
    document.body.appendChild(image);
    let fetchRefused = false;
    try { await fetch('https://elsewhere.invalid/data.json'); } catch (e) { fetchRefused = true; }
    const both = () => violations.some(v => v.blocked === 'inline') &&
                       violations.some(v => v.directive === 'connect-src');
    for (let i = 0; i < 40 && !both(); i++) await new Promise(r => setTimeout(r, 50));
    return JSON.stringify({ inlineRan: window.__inlineRan, fetchRefused, violations });
)JS";

const char* const kBridgeCheck = R"JS(
    const handler = window.webkit.messageHandlers.kelvara;
    const call = async (message) => {
        try { return { ok: await handler.postMessage(message) }; }
        catch (e) { return { err: e.message }; }
    };
    const parallel = await Promise.all(Array.from({ length: 50 },
        () => call(JSON.stringify({ cmd: 'app_version', args: {} }))));
    return JSON.stringify({
        version: await call(JSON.stringify({ cmd: 'app_version', args: {} })),
        wrongCase: await call(JSON.stringify({ cmd: 'App_version', args: {} })),
        unknown: await call(JSON.stringify({ cmd: 'launch_rockets', args: { password: 'x' } })),
        malformed: await call('not json'),
        notText: await call({ cmd: 'app_version' }),
        parallelAnswered: parallel.filter(a => a.ok === '"0.2.6"').length,
    });
)JS";

const char* const kStillHere = R"JS(
    let version = null;
    try { version = await window.webkit.messageHandlers.kelvara.postMessage(
        JSON.stringify({ cmd: 'app_version' })); } catch (e) { version = 'error: ' + e.message; }
    return JSON.stringify({ href: location.href, version });
)JS";

void add_link(Probe& probe) {
    page_step(probe, "link", R"JS(
        const link = document.createElement('a');
        link.id = 'probe-link';
        link.href = 'https://kelvara.app/probe?from=link';
        link.textContent = 'external link';
        link.style.cssText = 'position:fixed;left:0;top:0;width:240px;height:120px;' +
                             'display:block;z-index:99999;background:#fde68a';
        document.body.appendChild(link);
        return JSON.stringify(true);
    )JS");
}

// A real click from the X server, so that the navigation carries a user gesture.
void click_link(Probe& probe) {
    action_step(probe, [&probe] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(probe.window));
        std::string id = std::to_string(gdk_x11_window_get_xid(gdk));
        gchar* argv[] = {g_strdup("xdotool"),  g_strdup("mousemove"), g_strdup("--window"),
                         g_strdup(id.c_str()), g_strdup("60"),        g_strdup("60"),
                         g_strdup("click"),    g_strdup("1"),         nullptr};
        gint status = -1;
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     nullptr, &status, nullptr);
        for (gchar* arg : argv) g_free(arg);
        report("click", Json{{"xdotool", status}});
    });
}

void snapshot_step(Probe& probe) {
    snapshot_step(probe, probe.options.snapshot);
}

void window_step(Probe& probe, const std::string& name) {
    action_step(probe, [&probe, name] {
        int width = 0, height = 0;
        gtk_window_get_size(probe.window, &width, &height);
        GtkAllocation view{};
        gtk_widget_get_allocation(GTK_WIDGET(probe.view), &view);
        report(name, Json{{"title", gtk_window_get_title(probe.window)},
                          {"width", width},
                          {"height", height},
                          {"viewWidth", view.width},
                          {"viewHeight", view.height},
                          {"visible",
                           static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(probe.window)))}});
    });
}

void build_smoke(Probe& probe) {
    page_step(probe, "page", kWaitForPage);
    window_step(probe, "window");
    if (!probe.options.snapshot.empty()) snapshot_step(probe);
    page_step(probe, "csp", kCspCheck);
    page_step(probe, "bridge", kBridgeCheck);

    // The window cannot be made smaller than its minimum size.
    action_step(probe, [&probe] { gtk_window_resize(probe.window, 300, 200); });
    until_step(probe, [&probe] {
        int width = 0, height = 0;
        gtk_window_get_size(probe.window, &width, &height);
        return width != 1080 || height != 760;
    });
    window_step(probe, "shrunk");
    action_step(probe, [&probe] { gtk_window_resize(probe.window, 1080, 760); });
    wait_step(probe, 300);

    // Script cannot leave the page, nor can a file dropped on the window (a
    // load started from outside the page).
    // (Script run from the UI side counts as a user gesture for a second, so
    // the page's own timer makes the attempt later, without one.)
    action_step(probe, [&probe] {
        webkit_web_view_evaluate_javascript(probe.view,
                                            "setTimeout(() => {"
                                            "  location.href = 'https://example.com/by-script';"
                                            "  window.open('https://example.com/popup');"
                                            "}, 1500);",
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    wait_step(probe, 2200);
    action_step(probe, [&probe] { webkit_web_view_load_uri(probe.view, "file:///etc/hostname"); });
    wait_step(probe, 800);
    page_step(probe, "stayed", kStillHere);

    // A link the user clicks opens in the system browser; the page stays.
    add_link(probe);
    wait_step(probe, 300);
    click_link(probe);
    wait_step(probe, 1200);
    page_step(probe, "afterClick", kStillHere);
}

void build_store(Probe& probe) {
    page_step(probe, "page", kWaitForPage);
    page_step(probe, "store",
              R"JS(
        const value = )JS" +
                  dump_compact(Json(probe.options.value)) + R"JS(;
        localStorage.setItem('zavo.desktop.probe', value);
        const db = await new Promise((resolve, reject) => {
            const open = indexedDB.open('zavo-desktop-probe', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('items', { keyPath: 'id' });
            open.onsuccess = () => resolve(open.result);
            open.onerror = () => reject(open.error);
        });
        await new Promise((resolve, reject) => {
            const tx = db.transaction('items', 'readwrite');
            tx.objectStore('items').put({ id: 1, value });
            tx.oncomplete = resolve;
            tx.onerror = () => reject(tx.error);
        });
        db.close();
        return JSON.stringify(true);
    )JS");
}

void build_load(Probe& probe) {
    page_step(probe, "page", kWaitForPage);
    page_step(probe, "load", R"JS(
        const local = localStorage.getItem('zavo.desktop.probe');
        const db = await new Promise((resolve, reject) => {
            const open = indexedDB.open('zavo-desktop-probe', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('items', { keyPath: 'id' });
            open.onsuccess = () => resolve(open.result);
            open.onerror = () => reject(open.error);
        });
        const item = await new Promise((resolve, reject) => {
            const get = db.transaction('items').objectStore('items').get(1);
            get.onsuccess = () => resolve(get.result);
            get.onerror = () => reject(get.error);
        });
        return JSON.stringify({ local, indexed: item ? item.value : null });
    )JS");
}

// The choose-folder dialog of pick_folder, over a window at its minimum size.
GtkWindow* open_dialog(Probe& probe) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (window != probe.window && GTK_IS_FILE_CHOOSER(window) &&
            gtk_widget_get_mapped(GTK_WIDGET(window))) {
            found = window;
        }
    }
    g_list_free(all);
    return found;
}

void build_folder(Probe& probe) {
    page_step(probe, "page", kWaitForPage);
    action_step(probe, [&probe] { gtk_window_resize(probe.window, 760, 600); });
    until_step(probe, [&probe] {
        int width = 0, height = 0;
        gtk_window_get_size(probe.window, &width, &height);
        return width == 760 && height == 600;
    });
    page_step(probe, "asked", R"JS(
        window.__picked = window.webkit.messageHandlers.kelvara.postMessage(JSON.stringify(
            { cmd: 'pick_folder', args: { defaultPath: null, title: 'Choose a project folder' } }));
        return JSON.stringify(true);
    )JS");
    until_step(probe, [&probe] { return open_dialog(probe) != nullptr; });
    // Give it time to settle on its size.
    wait_step(probe, 500);
    action_step(probe, [&probe] {
        GtkWindow* dialog = open_dialog(probe);
        if (!dialog) {
            report("dialog", nullptr);
            return;
        }
        int width = 0, height = 0, main_width = 0, main_height = 0;
        gtk_window_get_size(dialog, &width, &height);
        gtk_window_get_size(probe.window, &main_width, &main_height);
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(dialog));
        report("dialog",
               Json{{"title", gtk_window_get_title(dialog)},
                    {"transientForApp", gtk_window_get_transient_for(dialog) == probe.window},
                    {"modal", static_cast<bool>(gtk_window_get_modal(dialog))},
                    {"width", width},
                    {"height", height},
                    {"outerWidth", surface ? gdk_window_get_width(surface) : 0},
                    {"outerHeight", surface ? gdk_window_get_height(surface) : 0},
                    {"appWidth", main_width},
                    {"appHeight", main_height}});
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    page_step(probe, "picked", R"JS(
        return JSON.stringify(JSON.parse(await window.__picked));
    )JS");
}

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void quit_asked(Probe& probe) {
    probe.quit_asked_us = now_us();
}

// Whether every web process of this run is stopped (its state "T").
bool page_stopped() {
    auto pages = shell::running_webkit_helpers(shell::kWebProcessName);
    if (pages.empty()) return false;
    for (pid_t pid : pages) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
            return false;
        }
    }
    return true;
}

// A page that stops answering just before the quit: its web process is
// stopped (a hung page), or with quit_app, it asks to quit and then keeps its
// thread busy. The helper processes are reported first, by id.
void build_stalled_quit(Probe& probe) {
    page_step(probe, "page", kWaitForPage);
    const bool busy = probe.options.quit_by == "quit_app";
    action_step(probe, [busy] {
        Json helpers = Json::array();
        for (pid_t pid : shell::running_webkit_helpers()) helpers.push_back(pid);
        report("helpers", helpers);
        if (busy) return;
        Json stopped = Json::array();
        for (pid_t pid : shell::running_webkit_helpers(shell::kWebProcessName)) {
            ::kill(pid, SIGSTOP);
            stopped.push_back(pid);
        }
        for (int i = 0; i < 200 && !page_stopped(); ++i) g_usleep(5000);
        report("stopped", Json{{"pids", stopped}, {"all", page_stopped()}});
    });
    if (busy) {
        action_step(probe, [&probe] {
            report("quitting", true);
            quit_asked(probe);
            webkit_web_view_evaluate_javascript(probe.view, R"JS(
                window.webkit.messageHandlers.kelvara.postMessage(JSON.stringify({ cmd: 'quit_app' }));
                const end = Date.now() + 20000;
                while (Date.now() < end) {}
            )JS",
                                                -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        probe.options.quit_by = "none";
    }
}

// A page that draws all the time: every frame restyles a few hundred
// elements, paints a canvas the size of the window and keeps the page's
// thread busy for a while, as a heavy studio canvas can. Reports how many
// frames it drew in its first second and a half.
const char* const kBusyDrawing = R"JS(
    const canvas = document.createElement('canvas');
    canvas.width = innerWidth;
    canvas.height = innerHeight;
    canvas.style.cssText = 'position:fixed;left:0;top:0;z-index:99998;pointer-events:none';
    document.body.appendChild(canvas);
    const paint = canvas.getContext('2d');
    const boxes = document.createElement('div');
    boxes.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;pointer-events:none';
    for (let i = 0; i < 400; i++) {
        const box = document.createElement('div');
        box.style.cssText = 'position:absolute;width:24px;height:24px;border-radius:6px';
        boxes.appendChild(box);
    }
    document.body.appendChild(boxes);
    window.__frames = 0;
    const frame = (time) => {
        window.__frames++;
        for (let i = 0; i < 200; i++) {
            paint.fillStyle = `hsl(${(time / 5 + i * 7) % 360}, 70%, 50%)`;
            paint.fillRect((i * 37 + time) % canvas.width, (i * 53) % canvas.height, 160, 120);
        }
        Array.from(boxes.children).forEach((box, i) => {
            box.style.transform = `translate(${(time / 3 + i * 13) % innerWidth}px, ${(i * 29) % innerHeight}px)`;
            box.style.background = `hsl(${(time + i) % 360}, 80%, 60%)`;
        });
        const until = performance.now() + 12;
        while (performance.now() < until) {}
        requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    await new Promise((r) => setTimeout(r, 1500));
    return JSON.stringify({ frames: window.__frames });
)JS";

void start(Probe& probe) {
    const std::string& scenario = probe.options.scenario;
    if (scenario == "smoke") build_smoke(probe);
    if (scenario == "store") build_store(probe);
    if (scenario == "load") build_load(probe);
    if (scenario == "journey") build_journey(probe);
    if (scenario == "folder") build_folder(probe);
    if (scenario == "language") build_language(probe);
    if (scenario == "canvas-edit") build_canvas_edit(probe);
    if (scenario == "canvas-read") build_canvas_read(probe);
    if (scenario == "stalled-quit") build_stalled_quit(probe);
    if (scenario == "quit") {
        page_step(probe, "page", kWaitForPage);
        if (probe.options.value == "busy") page_step(probe, "busy", kBusyDrawing);
        probe.options.quit_by = "quit_app";
    }
    if (!probe.options.hold.empty()) {
        until_step(
            probe,
            [&probe] {
                struct stat info {};
                return ::stat(probe.options.hold.c_str(), &info) == 0;
            },
            1000);
        action_step(probe, [] { report("released", true); });
    }
    const std::string& quit_by = probe.options.quit_by;
    if (quit_by == "quit_app") {
        action_step(probe, [&probe] {
            report("quitting", true);
            quit_asked(probe);
        });
        // The quit follows its answer; the page never gets to go on.
        page_step(probe, "quit", R"JS(
            await window.webkit.messageHandlers.kelvara.postMessage(JSON.stringify({ cmd: 'quit_app' }));
            await new Promise(r => setTimeout(r, 8000));
            return JSON.stringify('still running');
        )JS");
    } else if (quit_by == "sigterm" || quit_by == "sigint" || quit_by == "sighup") {
        const int signum = quit_by == "sigterm" ? SIGTERM : quit_by == "sigint" ? SIGINT : SIGHUP;
        action_step(probe, [&probe, signum] {
            report("signalled", probe.options.quit_by);
            quit_asked(probe);
            ::kill(::getpid(), signum);
        });
    } else if (quit_by == "ctrl-c" || quit_by == "terminal-closed") {
        // What the terminal does on Ctrl+C, and what the shell does when its
        // terminal is closed: the signal goes to the terminal's foreground
        // process group, whoever is in it.
        const int signum = quit_by == "ctrl-c" ? SIGINT : SIGHUP;
        action_step(probe, [&probe, signum] {
            int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
            const pid_t group = tty < 0 ? -1 : ::tcgetpgrp(tty);
            if (tty >= 0) ::close(tty);
            report("signalled", Json{{"by", probe.options.quit_by},
                                     {"foregroundGroup", group},
                                     {"ownGroup", ::getpgrp()}});
            if (group <= 0) exit_now(4);
            quit_asked(probe);
            ::killpg(group, signum);
        });
    } else if (quit_by == "close") {
        // Closing the window like its close button does, through the X server.
        action_step(probe, [&probe] {
            report("closing", true);
            quit_asked(probe);
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(probe.window));
            test::request_window_close(gdk_x11_window_get_xid(gdk));
        });
    }
    probe.steps.run();
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--scenario") options.scenario = argv[i + 1];
        if (flag == "--value") options.value = argv[i + 1];
        if (flag == "--keys") options.keys = argv[i + 1];
        if (flag == "--snapshot") options.snapshot = argv[i + 1];
        if (flag == "--service") options.service = argv[i + 1];
        if (flag == "--gateway-port")
            options.gateway_port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        if (flag == "--artifacts") options.artifacts = argv[i + 1];
        if (flag == "--handover") options.handover = argv[i + 1];
        if (flag == "--quit-by") options.quit_by = argv[i + 1];
        if (flag == "--hold") options.hold = argv[i + 1];
    }
    return options;
}

// The application handle quit_app reaches: the shell's own, with a look
// right behind each request. The source is attached after the request has
// been handed on, at the default priority, where the window system's input
// and WebKit's timers run (its messages and the page's drawing come lower
// still): if the quit were queued behind those, this would run first and
// find the window still shown.
class RecordedQuit final : public AppHandle {
public:
    RecordedQuit(Probe& probe, shell::QuitHandle& quit) : probe_(probe), quit_(quit) {}

    void exit(int status) override {
        probe_.quit_reached_us = now_us();
        quit_.exit(status);
        GSource* behind = g_idle_source_new();
        g_source_set_priority(behind, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            behind,
            [](gpointer data) -> gboolean {
                auto* window = static_cast<Probe*>(data)->window;
                report("behindQuit",
                       Json{{"windowShown", window && static_cast<bool>(gtk_widget_get_visible(
                                                          GTK_WIDGET(window)))}});
                return G_SOURCE_REMOVE;
            },
            &probe_, nullptr);
        g_source_attach(behind, g_main_context_default());
        g_source_unref(behind);
    }

private:
    Probe& probe_;
    shell::QuitHandle& quit_;
};

}  // namespace

int main(int argc, char** argv) {
    // As the application starts: from a terminal, split into the relay and
    // the application.
    set_up_process_signals();
    relay_terminal_signals();
    static Probe probe;
    probe.options = parse(argc, argv);

    Environment env = application_environment();
    // The journey talks to a stand-in service and runs its gateway on a port
    // of its own.
    if (!probe.options.service.empty()) {
        env.service_base_url = probe.options.service;
        env.service_host = host_of_url(env.service_base_url);
    }
    if (probe.options.gateway_port != 0) env.gateway_port = probe.options.gateway_port;
    claim_single_copy(env);
    AppContext context = build_app_context(env.service_host);
    shell::QuitHandle quit;
    RecordedQuit recorded(probe, quit);
    Dispatcher dispatcher(env, recorded);

    // Nothing may hang a test run.
    g_timeout_add_seconds(
        probe.options.scenario == "journey" || !probe.options.hold.empty() ? 150 : 60,
        [](gpointer) -> gboolean {
            report("timeout", true);
            exit_now(3);
        },
        nullptr);

    Result<int> ended = shell::run_gtk_window(
        context, dispatcher, quit, [&] { setup_app(dispatcher.env()); },
        [&env](GtkWindow* window, WebKitWebView* view) {
            probe.window = window;
            probe.view = view;
            // Null once the shell has torn the window down.
            g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&probe.window));
            Result<std::filesystem::path> web_dir = shell::web_data_dir(env);
            GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
            report("shown",
                   Json{{"xid", surface ? gdk_x11_window_get_xid(surface) : 0},
                        {"storageHeld", web_dir && shell::held_by_another_process(*web_dir)},
                        {"pageRequested", webkit_web_view_get_uri(view) != nullptr}});
            g_signal_connect(
                window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer) {
                    report("unmapped",
                           Json{{"inLoop", gtk_main_level() > 0},
                                {"pageStopped", page_stopped()},
                                {"msAfterQuit", probe.quit_asked_us == 0
                                                    ? -1.0
                                                    : (now_us() - probe.quit_asked_us) / 1000.0},
                                {"msAfterQuitReached",
                                 probe.quit_reached_us == 0
                                     ? -1.0
                                     : (now_us() - probe.quit_reached_us) / 1000.0}});
                }),
                nullptr);
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                                 if (event != WEBKIT_LOAD_FINISHED || probe.started) return;
                                 probe.started = true;
                                 start(probe);
                             }),
                             nullptr);
        });
    report("ended",
           Json{{"msAfterQuit",
                 probe.quit_asked_us == 0 ? -1.0 : (now_us() - probe.quit_asked_us) / 1000.0}});
    report("shellError", ended ? "" : ended.error());
    exit_now(ended ? *ended : 101);
}
