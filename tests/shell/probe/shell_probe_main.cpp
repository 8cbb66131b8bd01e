// kelvara-shell-probe: runs the real window shell and drives it from inside,
// for the window tests. It starts exactly as the application does (context,
// dispatcher, setup hook), waits for the page, runs one scenario through the
// web view and prints one JSON line per step:
//   {"step":"name","value":...}
// then ends the way the scenario says (closing the window or quit_app).
//
//   kelvara-shell-probe --scenario smoke|store|load|quit [--value TEXT]
//                       [--snapshot PNG]
#include <signal.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

#include "context/app_context.hpp"
#include "lib/app.hpp"
#include "lib/environment.hpp"
#include "lib/json.hpp"
#include "lib/process_exit.hpp"
#include "lib/startup.hpp"
#include "shell/gtk_shell.hpp"

// Last: Xlib defines macros (Status, ...) that clash with our names.
#include <gdk/gdkx.h>

namespace {

using namespace kelvara;

struct Options {
    std::string scenario = "smoke";
    std::string value;
    std::string snapshot;
};

void report(const std::string& step, const Json& value) {
    std::string line = dump_compact(Json{{"step", step}, {"value", value}}) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Steps run one after another; each calls next() when it is done.
class Steps {
public:
    using Step = std::function<void(std::function<void()> next)>;
    void add(Step step) { steps_.push_back(std::move(step)); }
    void run() {
        if (steps_.empty()) return;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step([this] { run(); });
    }

private:
    std::deque<Step> steps_;
};

struct Probe {
    Options options;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    Steps steps;
    bool started = false;
};

// Runs an async function body in the page and hands its JSON text result on.
void page_json(Probe& probe, const std::string& body, std::function<void(Json)> done) {
    auto* callback = new std::function<void(Json)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        probe.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Json)>> done(
                static_cast<std::function<void(Json)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                (*done)(Json{{"scriptError", error ? error->message : "unknown"}});
                g_clear_error(&error);
                return;
            }
            char* text = jsc_value_to_string(value);
            Json parsed = Json::parse(text ? text : "", nullptr, false);
            g_free(text);
            g_object_unref(value);
            (*done)(parsed.is_discarded() ? Json("unparsable") : parsed);
        },
        callback);
}

void page_step(Probe& probe, const std::string& name, const std::string& body) {
    probe.steps.add([&probe, name, body](auto next) {
        page_json(probe, body, [name, next](Json value) {
            report(name, value);
            next();
        });
    });
}

void wait_step(Probe& probe, guint milliseconds) {
    probe.steps.add([milliseconds](auto next) {
        auto* later = new std::function<void()>(std::move(next));
        g_timeout_add(
            milliseconds,
            [](gpointer data) -> gboolean {
                std::unique_ptr<std::function<void()>> later(
                    static_cast<std::function<void()>*>(data));
                (*later)();
                return G_SOURCE_REMOVE;
            },
            later);
    });
}

// Waits until the condition holds, for five seconds at most.
void until_step(Probe& probe, std::function<bool()> condition) {
    probe.steps.add([condition](auto next) {
        struct Wait {
            std::function<bool()> condition;
            std::function<void()> next;
            int polls_left = 100;
        };
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* wait = static_cast<Wait*>(data);
                if (!wait->condition() && --wait->polls_left > 0) return G_SOURCE_CONTINUE;
                std::unique_ptr<Wait> done(wait);
                done->next();
                return G_SOURCE_REMOVE;
            },
            new Wait{condition, std::move(next)});
    });
}

void action_step(Probe& probe, std::function<void()> action) {
    probe.steps.add([action](auto next) {
        action();
        next();
    });
}

// Waits until the page's script has rendered into #root, then asks the
// bridge for the version the way the page's invoke() does.
const char* const WAIT_FOR_PAGE = R"JS(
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

const char* const CSP_CHECK = R"JS(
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

const char* const BRIDGE_CHECK = R"JS(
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

const char* const STILL_HERE = R"JS(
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
    probe.steps.add([&probe](auto next) {
        auto* done = new std::function<void()>(std::move(next));
        struct Call {
            Probe* probe;
            std::function<void()>* done;
        };
        webkit_web_view_get_snapshot(
            probe.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                std::unique_ptr<std::function<void()>> done(call->done);
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                Json value = nullptr;
                if (surface) {
                    cairo_status_t written =
                        cairo_surface_write_to_png(surface, call->probe->options.snapshot.c_str());
                    value = Json{{"width", cairo_image_surface_get_width(surface)},
                                 {"height", cairo_image_surface_get_height(surface)},
                                 {"written", written == CAIRO_STATUS_SUCCESS}};
                    cairo_surface_destroy(surface);
                }
                report("snapshot", value);
                (*done)();
            },
            new Call{&probe, done});
    });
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
    page_step(probe, "page", WAIT_FOR_PAGE);
    window_step(probe, "window");
    if (!probe.options.snapshot.empty()) snapshot_step(probe);
    page_step(probe, "csp", CSP_CHECK);
    page_step(probe, "bridge", BRIDGE_CHECK);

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
    page_step(probe, "stayed", STILL_HERE);

    // A link the user clicks opens in the system browser; the page stays.
    add_link(probe);
    wait_step(probe, 300);
    click_link(probe);
    wait_step(probe, 1200);
    page_step(probe, "afterClick", STILL_HERE);
}

void build_store(Probe& probe) {
    page_step(probe, "page", WAIT_FOR_PAGE);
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
    page_step(probe, "page", WAIT_FOR_PAGE);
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

void start(Probe& probe) {
    const std::string& scenario = probe.options.scenario;
    if (scenario == "smoke") build_smoke(probe);
    if (scenario == "store") build_store(probe);
    if (scenario == "load") build_load(probe);
    if (scenario == "quit") {
        page_step(probe, "page", WAIT_FOR_PAGE);
        report("quitting", true);
        // quit_app ends the process; its answer may never arrive.
        page_step(probe, "quit", R"JS(
            await window.webkit.messageHandlers.kelvara.postMessage(JSON.stringify({ cmd: 'quit_app' }));
            await new Promise(r => setTimeout(r, 5000));
            return JSON.stringify('still running');
        )JS");
    } else {
        // Closing the window like its close button does.
        action_step(probe, [&probe] {
            report("closing", true);
            gtk_window_close(probe.window);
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
        if (flag == "--snapshot") options.snapshot = argv[i + 1];
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    static Probe probe;
    probe.options = parse(argc, argv);

    Environment env = application_environment();
    AppContext context = build_app_context(env.service_host);
    ProcessExitHandle app;
    Dispatcher dispatcher(env, app);

    // Nothing may hang a test run.
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            report("timeout", true);
            exit_now(3);
        },
        nullptr);

    auto status = shell::run_gtk_window(
        context, dispatcher, [&] { setup_app(dispatcher.env()); },
        [](GtkWindow* window, WebKitWebView* view) {
            probe.window = window;
            probe.view = view;
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                                 if (event != WEBKIT_LOAD_FINISHED || probe.started) return;
                                 probe.started = true;
                                 start(probe);
                             }),
                             nullptr);
        });
    report("shellError", status ? "" : status.error());
    exit_now(status ? 0 : 101);
}
