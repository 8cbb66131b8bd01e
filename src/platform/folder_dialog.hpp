// The native choose-folder dialog, as the core sees it: given a title, an
// optional start folder and the page's words for its two buttons, the chosen
// folder's path, or none when the user cancels. The window shell provides one; without a window
// (the headless harness) it answers what the harness was told, or none.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelvara {

struct FolderDialogRequest {
    std::string title;
    std::optional<std::filesystem::path> start;  // none: the dialog's own default
    // The buttons' labels in the page's language; empty: the dialog's own.
    std::string accept_label;
    std::string cancel_label;
};

// Blocks the calling thread (never the window's) until the user decides.
using FolderDialog =
    std::function<std::optional<std::filesystem::path>(const FolderDialogRequest&)>;

}  // namespace kelvara
