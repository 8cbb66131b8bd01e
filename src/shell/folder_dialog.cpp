#include "shell/folder_dialog.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <string>

#include "shell/c_callback.hpp"

namespace kelvara::shell {
namespace {

// The application window the dialog belongs to; main thread only.
GtkWindow* dialog_parent = nullptr;

// One request travelling to the main thread and its answer coming back.
struct Pending {
    FolderDialogRequest request;
    std::promise<std::optional<std::filesystem::path>> answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    char* name = response == GTK_RESPONSE_ACCEPT
                     ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                     : nullptr;
    // A choice that cannot be handed over counts as a cancelled dialog.
    guard_c_callback(
        [&] {
            std::optional<std::filesystem::path> chosen;
            if (name) chosen = std::filesystem::path(name);
            pending->answer.set_value(std::move(chosen));
        },
        [&] {
            try {
                pending->answer.set_value(std::nullopt);
            } catch (...) {
            }
        });
    g_free(name);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The file chooser sizes itself from the screen and its saved size, which
// can make it larger than a small application window: it is held to the
// window's size. Applied when it is shown, after it has chosen its own.
void fit_to_parent(GtkWidget* widget, gpointer) {
    GtkWindow* dialog = GTK_WINDOW(widget);
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    if (!parent) return;
    int parent_width = 0, parent_height = 0;
    gtk_window_get_size(parent, &parent_width, &parent_height);
    GdkGeometry limits{};
    limits.max_width = parent_width;
    limits.max_height = parent_height;
    gtk_window_set_geometry_hints(dialog, nullptr, &limits, GDK_HINT_MAX_SIZE);
    int width = 0, height = 0;
    gtk_window_get_size(dialog, &width, &height);
    gtk_window_resize(dialog, std::min(width, parent_width), std::min(height, parent_height));
}

// A button label as GTK reads it: the page's words, with any "_" kept as
// itself rather than taken for a mnemonic mark; empty gives the fallback.
std::string button_label(const std::string& text, const char* fallback) {
    if (text.empty()) return fallback;
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

gboolean show_dialog(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    const std::string accept = button_label(pending->request.accept_label, "_Select");
    const std::string cancel = button_label(pending->request.cancel_label, "_Cancel");
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        pending->request.title.c_str(), dialog_parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        cancel.c_str(), GTK_RESPONSE_CANCEL, accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    if (pending->request.start) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                            pending->request.start->c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect_after(dialog, "show", G_CALLBACK(fit_to_parent), nullptr);
    gtk_widget_show(dialog);  // returns at once
    return G_SOURCE_REMOVE;
}

}  // namespace

void use_as_dialog_parent(GtkWindow* window) {
    dialog_parent = window;
}

FolderDialog gtk_folder_dialog() {
    return [](const FolderDialogRequest& request) {
        auto* pending = new Pending{request, {}};
        auto answer = pending->answer.get_future();
        g_main_context_invoke(nullptr, &show_dialog, pending);
        return answer.get();
    };
}

}  // namespace kelvara::shell
