// The GTK + WebKitGTK backend of the window shell.
//
// run_window() is this with no observer. The observer is how the window tests
// reach the real window and view: it runs on the main thread once both exist
// and the window is shown, before the setup hook and before the page loads.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "context/app_context.hpp"
#include "lib/result.hpp"
#include "platform/command_port.hpp"
#include "shell/shell.hpp"

namespace kelvara::shell {

using WindowObserver = std::function<void(GtkWindow* window, WebKitWebView* view)>;

Result<int> run_gtk_window(const AppContext& context, CommandPort& commands, QuitHandle& quit,
                           const std::function<void()>& setup, const WindowObserver& observer);

}  // namespace kelvara::shell
