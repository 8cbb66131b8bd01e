// The GTK + WebKitGTK backend: one window, one web view, the page's scheme
// served from memory, the command bridge, the navigation lock and the orderly
// quit. The decisions themselves live in page_scheme, bridge and navigation;
// this file only connects them to GTK and WebKit.
#include "shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/opener.hpp"
#include "platform/process_end.hpp"
#include "shell/bridge.hpp"
#include "shell/c_callback.hpp"
#include "shell/folder_dialog.hpp"
#include "shell/helper_processes.hpp"
#include "shell/navigation.hpp"
#include "shell/page_origin.hpp"
#include "shell/page_scheme.hpp"
#include "shell/present_window.hpp"
#include "shell/shell.hpp"
#include "shell/web_data_dir.hpp"

namespace kelvara::shell {
namespace {

struct Shell {
    const AppContext& context;
    const Environment& env;
    Bridge bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The address of the document committed in the view; bridge messages are
    // answered only while it is the packaged page.
    std::string committed_uri;
    // The web view's storage folder, which the page loads from once no
    // process of an earlier run holds it any more.
    std::filesystem::path web_dir{};

    // The orderly quit: started once, by whichever way comes first.
    bool quitting = false;
    bool loop_ended = false;
    int exit_status = 0;
    guint save_limit_source = 0;
    // The page confirmed its save before the limit.
    bool page_answered = false;
};

// --- The page's scheme -------------------------------------------------------

void answer_scheme_request(Shell& shell, WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse page = serve_page_request(shell.context, uri ? uri : "", path ? path : "");

    auto* body = new std::string(std::move(page.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, page.status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : page.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    guard_c_callback([&] { answer_scheme_request(*shell, request); },
                     [&] {
                         GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED,
                                                             "the page could not be served");
                         webkit_uri_scheme_request_finish_error(request, error);
                         g_error_free(error);
                     });
}

// --- The command bridge ------------------------------------------------------

// One pending reply. The command port answers exactly once, from any thread;
// WebKit's reply may only be used on the main thread, so the answer travels
// there through the default main context.
class ReplySlot {
public:
    ReplySlot(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

    ~ReplySlot() {
        // A command that never answered still settles the page's promise.
        answer({false, "the command ended without an answer"});
    }

    void answer(Answer value) {
        if (answered_.exchange(true)) return;
        auto* pending = new Pending{reply_, js_, std::move(value)};
        g_main_context_invoke(nullptr, &ReplySlot::finish, pending);
    }

private:
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
        Answer answer;
    };

    static gboolean finish(gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        if (pending->answer.ok) {
            JSCValue* value = jsc_value_new_string(pending->js, pending->answer.text.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(pending->reply,
                                                             pending->answer.text.c_str());
        }
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->js);
        return G_SOURCE_REMOVE;
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::atomic<bool> answered_{false};
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    // Once the slot exists the page always gets an answer (the slot gives one
    // when it goes away unanswered), so the reply is ours from then on.
    bool slot_made = false;
    return guard_c_callback(
        [&]() -> gboolean {
            std::string text;
            if (jsc_value_is_string(value)) {
                char* chars = jsc_value_to_string(value);
                try {
                    text = chars ? chars : "";
                } catch (...) {
                    g_free(chars);
                    throw;
                }
                g_free(chars);
            }
            auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value));
            slot_made = true;
            shell->bridge.handle(shell->committed_uri, text,
                                 [slot](Answer answer) { slot->answer(std::move(answer)); });
            return TRUE;
        },
        [&]() -> gboolean { return slot_made ? TRUE : FALSE; });
}

// --- The navigation lock -----------------------------------------------------

void open_externally(const Shell& shell, const std::string& uri) {
    // No grace period: the window's thread does not wait for the opener.
    if (Status opened = open_with_default_app(shell.env, uri, std::chrono::milliseconds(0));
        !opened) {
        std::fprintf(stderr, "could not open a link: %s\n", opened.error().c_str());
    }
}

gboolean decide_policy(Shell& shell, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    // A navigation that cannot be decided is refused.
    return guard_c_callback([&] { return decide_policy(*shell, decision, type); },
                            [&]() -> gboolean {
                                webkit_policy_decision_ignore(decision);
                                return TRUE;
                            });
}

gboolean decide_policy(Shell& shell, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    NavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                              ? NavigationKind::Navigation
                              : NavigationKind::NewWindow;
    switch (decide_navigation(target, kind, webkit_navigation_action_is_user_gesture(action))) {
        case NavigationDecision::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationDecision::OpenExternally:
            webkit_policy_decision_ignore(decision);
            // Decided already: a link that cannot be opened stays unopened.
            guard_c_callback([&] { open_externally(shell, target); }, [] {});
            break;
        case NavigationDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto* shell = static_cast<Shell*>(data);
    // An address that cannot be kept counts as no page: the bridge stays shut.
    guard_c_callback([&] { shell->committed_uri = uri ? uri : ""; },
                     [&] { shell->committed_uri.clear(); });
}

// --- The window --------------------------------------------------------------

void set_default_icon(const AppContext& context) {
    GBytes* pixels =
        g_bytes_new(context.default_window_icon.data(), context.default_window_icon.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(pixels);
}

// --- The orderly quit ---------------------------------------------------------

// How long the page may take to handle the input it was given before the
// quit and to confirm that its writes have committed. On a busy machine the
// page may take a good part of a second for a few keys; the window is gone
// meanwhile. With the helpers' limits below, the process ends within 7 s.
constexpr guint kSaveLimitMs = 4000;
// How long WebKit's helper processes may take to end once the view is gone.
constexpr std::chrono::milliseconds kHelpersLimit{1500};
// How long ending the helpers that outstayed their limit may take.
constexpr std::chrono::milliseconds kEndedHelpersLimit{500};
// At most this many pending window-system events are handed on at a quit.
constexpr int kPendingInputLimit = 10000;

// The key that marks the end of the input given before a quit. WebKit passes
// key events to the page one at a time, each after the page has handled the
// one before, and a script overtakes those still waiting. Sent the same way
// as the user's keys, this one reaches the page only after all of them.
constexpr guint kInputMarkerKey = GDK_KEY_F24;

// Asks the page to write what it has not stored yet, once it has handled the
// input marker key; the promise settles once its writes have committed. A
// page without the hook (not loaded yet, or another document) has nothing to
// save.
const char* const kSaveBeforeQuit = R"JS(
    if (typeof window.kelvaraSaveBeforeQuit === 'function') {
        await window.kelvaraSaveBeforeQuit({ afterKey: 'F24' });
    }
    return true;
)JS";

// Hands every event the window system has delivered so far to its widget: the
// keys and clicks that came before a quit request reach the view before the
// quit goes on.
void deliver_pending_input() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    gdk_display_sync(display);
    for (int i = 0; i < kPendingInputLimit; ++i) {
        GdkEvent* event = gdk_event_get();
        if (!event) break;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

void send_input_marker(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return;
    GdkDisplay* display = gdk_window_get_display(surface);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    guint16 keycode = 0;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), kInputMarkerKey,
                                          &keys, &count) &&
        count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = kInputMarkerKey;
        event->key.hardware_keycode = keycode;
        if (keyboard) gdk_event_set_device(event, keyboard);
        gtk_widget_event(widget, event);
        gdk_event_free(event);
    }
}

void end_loop(Shell& shell) {
    if (shell.loop_ended) return;
    shell.loop_ended = true;
    if (shell.save_limit_source != 0) {
        g_source_remove(shell.save_limit_source);
        shell.save_limit_source = 0;
    }
    gtk_main_quit();
}

void on_page_saved(GObject* source, GAsyncResult* result, gpointer data) {
    // The outcome does not matter: a page that failed to save cannot do better now.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, nullptr);
    if (value) g_object_unref(value);
    auto* shell = static_cast<Shell*>(data);
    if (!shell->loop_ended) shell->page_answered = true;
    end_loop(*shell);
}

gboolean on_save_limit(gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->save_limit_source = 0;
    end_loop(*shell);
    return G_SOURCE_REMOVE;
}

// Every way of quitting comes here, on the main thread. The window goes at
// once; the input that reached it before goes to the page first, then the
// page is asked to save, and the event loop ends once it has, or when it has
// not answered in time.
void begin_quit(Shell& shell, int status) {
    if (shell.quitting) return;
    shell.quitting = true;
    shell.exit_status = status;
    if (!shell.view) {
        end_loop(shell);
        return;
    }
    deliver_pending_input();
    if (!shell.view) {  // the window went away meanwhile
        end_loop(shell);
        return;
    }
    send_input_marker(shell.view);
    gtk_widget_hide(shell.window);
    gdk_display_flush(gtk_widget_get_display(shell.window));
    shell.save_limit_source = g_timeout_add(kSaveLimitMs, on_save_limit, &shell);
    webkit_web_view_call_async_javascript_function(
        shell.view, kSaveBeforeQuit, -1, nullptr, nullptr, nullptr, nullptr, on_page_saved, &shell);
}

// The close button: the window goes at once, the process once the page has saved.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    begin_quit(*static_cast<Shell*>(data), 0);
    return TRUE;
}

// A quit request goes ahead of everything else the main loop has to do: the
// window system's input, WebKit's messages and timers and the page's drawing
// all run at lower priorities, so none of them can hold the window up.
constexpr gint kQuitPriority = G_PRIORITY_HIGH;

gboolean on_quit_signal(gpointer data) {
    begin_quit(*static_cast<Shell*>(data), 0);
    return G_SOURCE_CONTINUE;
}

// SIGTERM, SIGINT (Ctrl+C in the terminal the app was started from) and
// SIGHUP (that terminal closed) take the orderly quit. A signal this process
// was started with ignored stays ignored (nohup, a shell's background job):
// whoever started it asked that it live on. The handler GLib installs is
// reset to the default action in every program started from here, as exec
// does to any handled signal.
std::vector<guint> watch_quit_signals(Shell& shell) {
    std::vector<guint> sources;
    for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (signum != SIGTERM && ::sigaction(signum, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN) {
            continue;
        }
        GSource* source = g_unix_signal_source_new(signum);
        g_source_set_priority(source, kQuitPriority);
        g_source_set_callback(source, on_quit_signal, &shell, nullptr);
        sources.push_back(g_source_attach(source, nullptr));
        g_source_unref(source);
    }
    return sources;
}

// Hands a quit request from any thread to the main loop, ahead of whatever
// it has queued (see kQuitPriority).
void post_quit(Shell& shell, int status) {
    auto* request = new std::pair<Shell*, int>(&shell, status);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, kQuitPriority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* request = static_cast<std::pair<Shell*, int>*>(data);
            begin_quit(*request->first, request->second);
            return G_SOURCE_REMOVE;
        },
        request, [](gpointer data) { delete static_cast<std::pair<Shell*, int>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// The window went away without the orderly quit (nothing in the application
// does that): there is no page left to save, so the loop ends at once.
void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->window = nullptr;
    shell->view = nullptr;
    end_loop(*shell);
}

// Serves the sources that are ready now, for a short while at most: sources
// that keep themselves ready cannot hold the quit past its limits.
void serve_pending_events() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (g_main_context_iteration(nullptr, FALSE) && std::chrono::steady_clock::now() < until) {
    }
}

// How long the page waits for an earlier run's storage process to let go.
constexpr std::chrono::milliseconds kStorageReleaseLimit{5000};

Result<WebKitWebContext*> make_web_context(Shell& shell) {
    Result<std::filesystem::path> data_dir = web_data_dir(shell.env);
    if (!data_dir) return err(data_dir.error());
    shell.web_dir = *data_dir;
    std::string base = data_dir->string();
    std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_scheme_request, &shell,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return web;
}

}  // namespace

void QuitHandle::exit(int status) {
    std::function<void(int)> orderly;
    {
        std::lock_guard lock(mutex_);
        orderly = orderly_quit_;
    }
    if (!orderly) exit_now(status);
    orderly(status);
}

void QuitHandle::attach(std::function<void(int)> orderly_quit) {
    std::lock_guard lock(mutex_);
    orderly_quit_ = std::move(orderly_quit);
}

Result<int> run_gtk_window(const AppContext& context, CommandPort& commands, QuitHandle& quit,
                           const std::function<void()>& setup, const WindowObserver& observer) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        return err(std::string("failed to initialize GTK: cannot open display") +
                   (display ? std::string(": ") + display : std::string()));
    }

    auto owned = std::make_unique<Shell>(
        Shell{context, commands.env(), Bridge(commands), nullptr, nullptr, {}});
    Result<WebKitWebContext*> web = make_web_context(*owned);
    if (!web) return err(web.error());
    // From here the shell lives as long as the process: the event loop below
    // does not return while the window exists.
    Shell* shell = owned.release();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                           nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_bridge_message), shell);

    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *web,
                                               "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
    g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), shell);

    set_default_icon(context);
    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(shell->window);
    gtk_window_set_title(window, context.window.title.c_str());
    gtk_window_set_default_size(window, context.window.width, context.window.height);
    GdkGeometry limits{};
    limits.min_width = context.window.min_width;
    limits.min_height = context.window.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
    use_as_dialog_parent(window);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_window_delete), shell);
    gulong destroyed = g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), shell);

    // quit_app and the quit signals take the same way out as the close
    // button. The request may come from any thread; the quit itself runs on
    // this one.
    quit.attach([shell](int status) { post_quit(*shell, status); });
    // Watched until the end, so that a second signal cannot cut the quit short.
    const std::vector<guint> signals = watch_quit_signals(*shell);

    gtk_widget_show_all(shell->window);
    gtk_window_present(window);
    use_as_window_to_present(window);
    // The window is up; the page follows once the storage is free (see
    // when_released), without holding the window up.
    when_released(shell->web_dir, kStorageReleaseLimit, [shell] {
        if (shell->view) {
            webkit_web_view_load_uri(shell->view, page_url(shell->context.window.url).c_str());
        }
    });

    if (observer) observer(window, shell->view);
    setup();
    gtk_main();

    // Torn down in order: the window with its view first, then the context,
    // so that WebKit ends its helper processes, which finish their storage
    // writes as they go.
    quit.attach(nullptr);
    use_as_dialog_parent(nullptr);
    if (shell->window) {
        g_signal_handler_disconnect(shell->window, destroyed);
        gtk_widget_destroy(shell->window);
        shell->window = nullptr;
        shell->view = nullptr;
    }
    g_object_unref(*web);
    // A page that did not answer will not finish anything now: its web
    // process is ended at once. The others get their time to finish their
    // writes; those still running after it are ended, so that none outlives
    // the application.
    if (!shell->page_answered) {
        end_webkit_helpers(kWebProcessName, kEndedHelpersLimit, serve_pending_events);
    }
    serve_pending_events();
    if (!wait_for_webkit_helpers(kHelpersLimit, serve_pending_events)) {
        end_webkit_helpers(kAnyWebKitHelper, kEndedHelpersLimit, serve_pending_events);
    }
    for (guint source : signals) g_source_remove(source);
    return shell->exit_status;
}

Result<int> run_window(const AppContext& context, CommandPort& commands, QuitHandle& quit,
                       const std::function<void()>& setup) {
    return run_gtk_window(context, commands, quit, setup, nullptr);
}

}  // namespace kelvara::shell
