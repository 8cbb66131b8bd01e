// The choose-folder dialog of the GTK window shell, for pick_folder.
#pragma once

#include "platform/folder_dialog.hpp"

namespace kelvara::shell {

// A dialog that any thread may call: it is shown on the main thread without
// blocking the event loop, and the caller waits for the user's answer.
FolderDialog gtk_folder_dialog();

}  // namespace kelvara::shell
