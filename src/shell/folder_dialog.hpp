// The choose-folder dialog of the GTK window shell, for pick_folder.
#pragma once

#include <gtk/gtk.h>

#include "platform/folder_dialog.hpp"

namespace kelvara::shell {

// A dialog that any thread may call: it is shown on the main thread without
// blocking the event loop, and the caller waits for the user's answer. It
// belongs to the application window (transient for it, modal, never larger
// than it) once the shell has named that window.
FolderDialog gtk_folder_dialog();

// The window the dialog belongs to; null while there is none. Main thread.
void use_as_dialog_parent(GtkWindow* window);

}  // namespace kelvara::shell
