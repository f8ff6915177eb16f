// The native dialogs: file choosers and the message box, each modal to the window that asked.
#include <gtk/gtk.h>

#include <filesystem>

#include "host/gtk/gtk_windows.h"

namespace velkor::host::gtk {

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Extensions come without a dot: "png" becomes "*.png", while "*" stays as it is and matches
      // names without an extension too.
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// A folder opens the chooser there; a file path opens its folder with the file chosen (or, when
// saving, its name filled in).
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  std::error_code ec;
  std::filesystem::path p(*path);
  // With the error code, a path that is missing or unreadable counts as no folder instead of
  // throwing, and is then split into parent and name.
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  // Saving with "/tmp/a/new.txt" opens "/tmp/a" and fills in "new.txt"; opening with the same path
  // selects the file only if it exists. A bare "new.txt" has no parent, so the folder is left to
  // the chooser.
  if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (saving) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

GtkWindow* as_window(GtkWidget* widget) { return widget ? GTK_WINDOW(widget) : nullptr; }

}  // namespace

// Ends the inner loop of each dialog on show, so the calls waiting in them return kHostClosed
// rather than an answer.
void GtkWindows::dismiss_dialogs() {
  // Set before any loop ends, because the dialog methods read it once their run returns.
  dismissed_ = true;
  // Works on a copy, so handlers that run while a dialog goes away cannot disturb the iteration.
  for (auto [dialog, native] : std::vector(dialogs_)) {
    // A native chooser is no GtkDialog and cannot be sent a response this way; hiding it is what
    // ends its run.
    if (native) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    else gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
  }
}

// Three outcomes: the chosen paths, an empty optional when the user cancels, and an error when the
// host is closing.
Result<std::optional<std::vector<std::string>>> GtkWindows::open_dialog(std::string_view parent_label,
                                                                        const OpenDialogOptions& o) {
  using Answer = std::optional<std::vector<std::string>>;
  // The lambda refers to the caller's arguments, so it relies on call() returning only after it
  // has run.
  return main_.call<Answer>([&]() -> Result<Answer> {
    GtkFileChooserAction action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        o.title ? o.title->c_str() : nullptr, as_window(parent_of(parent_label)), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, o.multiple);
    add_filters(chooser, o.filters);
    apply_default_path(chooser, o.default_path, false);
    showing(dialog, true);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    gone(dialog);
    Answer answer;
    if (dismissed_) response = GTK_RESPONSE_NONE;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      // The list and the strings in it belong to this code, so each string is freed after copying
      // and the list after the loop.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it; it = it->next) {
        paths.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
      }
      g_slist_free(files);
      answer = std::move(paths);
    }
    g_object_unref(dialog);
    if (dismissed_) return fail(kHostClosed);
    return answer;
  });
}

Result<std::optional<std::string>> GtkWindows::save_dialog(std::string_view parent_label, const SaveDialogOptions& o) {
  using Answer = std::optional<std::string>;
  return main_.call<Answer>([&]() -> Result<Answer> {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr, as_window(parent_of(parent_label)),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(chooser, o.filters);
    apply_default_path(chooser, o.default_path, true);
    showing(dialog, true);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    gone(dialog);
    Answer answer;
    if (dismissed_) response = GTK_RESPONSE_NONE;
    if (response == GTK_RESPONSE_ACCEPT) {
      // Null when the choice has no local path; the answer then stays empty, as after a cancel.
      if (char* file = gtk_file_chooser_get_filename(chooser)) {
        answer = std::string(file);
        g_free(file);
      }
    }
    g_object_unref(dialog);
    if (dismissed_) return fail(kHostClosed);
    return answer;
  });
}

// Answers with a label, not a code: with "Save" and "Discard" as labels, the OK button gives
// "Save" and any other response "Discard".
Result<std::string> GtkWindows::message_dialog(std::string_view parent_label, const MessageDialogOptions& o) {
  return main_.call<std::string>([&]() -> Result<std::string> {
    GtkMessageType type = o.kind == "warning" ? GTK_MESSAGE_WARNING
                          : o.kind == "error" ? GTK_MESSAGE_ERROR
                                              : GTK_MESSAGE_INFO;
    // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(as_window(parent_of(parent_label)),
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", o.message.c_str());
    if (o.title) gtk_window_set_title(GTK_WINDOW(dialog), o.title->c_str());
    std::string ok = o.ok_label.value_or("OK");
    std::string cancel = o.cancel_label.value_or("Cancel");
    // Without a cancel label there is just the OK button, yet closing the box still answers
    // "Cancel".
    if (o.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    showing(dialog, false);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gone(dialog);
    gtk_widget_destroy(dialog);
    if (dismissed_) return fail(kHostClosed);
    // Closing the box without a button counts as cancelling it.
    return response == GTK_RESPONSE_OK ? ok : cancel;
  });
}

}  // namespace velkor::host::gtk
