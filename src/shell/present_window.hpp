// Bringing the application window to the user when a later start asks for
// it: shown, raised and focused.
#pragma once

#include <gtk/gtk.h>

namespace kelvara::shell {

// The window to present from now on. Main thread.
void use_as_window_to_present(GtkWindow* window);

// Presents that window, raised and focused, on the main thread; callable from
// any thread. Before the window exists there is nothing to do: it is
// presented when it is shown. Returns false, and presents nothing, once the
// window has been hidden or destroyed: the application is ending.
bool present_window_from_any_thread();

}  // namespace kelvara::shell
