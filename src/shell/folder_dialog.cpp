#include "shell/folder_dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <string>
#include <memory>

namespace kelvara::shell {
namespace {

// One request travelling to the main thread and its answer coming back.
struct Pending {
    FolderDialogRequest request;
    std::promise<std::optional<std::filesystem::path>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    pending->answer.set_value(std::move(chosen));
    g_object_unref(dialog);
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
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(pending->request.title.c_str(), nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, accept.c_str(),
                                    cancel.c_str());
    if (pending->request.start) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                            pending->request.start->c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));  // returns at once
    return G_SOURCE_REMOVE;
}

}  // namespace

FolderDialog gtk_folder_dialog() {
    return [](const FolderDialogRequest& request) {
        auto* pending = new Pending{request, {}};
        auto answer = pending->answer.get_future();
        g_main_context_invoke(nullptr, &show_dialog, pending);
        return answer.get();
    };
}

}  // namespace kelvara::shell
