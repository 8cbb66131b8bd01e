#include "shell/present_window.hpp"

#include <gdk/gdkx.h>

#include <atomic>

namespace kelvara::shell {
namespace {

GtkWindow* g_window = nullptr;  // main thread only
std::atomic<bool> g_ending{false};

gboolean present_now(gpointer) {
    if (!g_window || g_ending) return G_SOURCE_REMOVE;
    gtk_window_deiconify(g_window);
    // A fresh X server time stamp, so that the window manager takes this for
    // the user's own request and gives the window the focus.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(g_window));
    if (surface && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
    gtk_window_present_with_time(g_window, time);
    return G_SOURCE_REMOVE;
}

void on_gone(GtkWidget*, gpointer) {
    g_ending = true;
}

}  // namespace

void use_as_window_to_present(GtkWindow* window) {
    g_window = window;
    g_signal_connect(window, "hide", G_CALLBACK(on_gone), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_gone), nullptr);
}

bool present_window_from_any_thread() {
    if (g_ending) return false;
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, present_now, nullptr, nullptr);
    return true;
}

}  // namespace kelvara::shell
