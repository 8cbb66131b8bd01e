// The steps a test probe runs in the real window: scripts in the page,
// waits, actions on the window and snapshots, one after another, each
// reported as one JSON line on standard output:
//   {"step":"name","value":...}
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "lib/json.hpp"

namespace kelvara::probe {

struct Options {
    std::string scenario = "smoke";
    std::string value;
    // Keys typed through the X server right before the quit.
    std::string keys;
    std::string snapshot;
    // The journey: the service to talk to, the gateway's port and the folder
    // for its screenshots and hand-over files.
    std::string service;
    std::uint16_t gateway_port = 0;
    std::string artifacts;
    std::string handover;
    // How the run ends: "close" (the window's close button), "quit_app",
    // "sigterm", "sigint" or "sighup".
    std::string quit_by = "close";
    // With a file name: the run goes on until that file exists, then quits.
    std::string hold;
};

inline void report(const std::string& step, const Json& value) {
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
    // When the quit was asked for; the window's unmapping is timed from it.
    std::int64_t quit_asked_us = 0;
    // When a quit_app reached the core.
    std::int64_t quit_reached_us = 0;
};

// Runs an async function body in the page and hands its JSON text result on.
inline void page_json(Probe& probe, const std::string& body, std::function<void(Json)> done) {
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

inline void page_step(Probe& probe, const std::string& name, const std::string& body) {
    probe.steps.add([&probe, name, body](auto next) {
        page_json(probe, body, [name, next](Json value) {
            report(name, value);
            next();
        });
    });
}

inline void wait_step(Probe& probe, guint milliseconds) {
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

// Waits until the condition holds, for `polls` looks 50 ms apart at most
// (five seconds unless told).
inline void until_step(Probe& probe, std::function<bool()> condition, int polls = 100) {
    probe.steps.add([condition, polls](auto next) {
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
            new Wait{condition, std::move(next), polls});
    });
}

inline void action_step(Probe& probe, std::function<void()> action) {
    probe.steps.add([action](auto next) {
        action();
        next();
    });
}

// Writes what the web view shows to a PNG file and reports its size.
inline void snapshot_step(Probe& probe, std::string path, std::string step = "snapshot") {
    probe.steps.add([&probe, path, step](auto next) {
        auto* done = new std::function<void()>(std::move(next));
        struct Call {
            std::string path;
            std::string step;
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
                        cairo_surface_write_to_png(surface, call->path.c_str());
                    value = Json{{"width", cairo_image_surface_get_width(surface)},
                                 {"height", cairo_image_surface_get_height(surface)},
                                 {"written", written == CAIRO_STATUS_SUCCESS}};
                    cairo_surface_destroy(surface);
                }
                report(call->step, value);
                (*done)();
            },
            new Call{path, step, done});
    });
}

}  // namespace kelvara::probe
