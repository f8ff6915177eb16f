/*
 * Turns the menu model into the GTK widgets of one window's bar and carries out what the user
 * picks there. Building the bar hangs one record of window, view and callbacks on it, and the
 * items that can be chosen share that record as their signal data. Each such item also carries
 * either its own id or the number of a standard action. On activation these decide whether a
 * callback, the web view or the toplevel does the work.
 */
#include "host/gtk/menu_bar.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "menu/menu.h"

namespace velkor::host::gtk {

namespace {

using menu::MenuItem;
using menu::Standard;

// One per bar, owned by the bar. The window and view are plain pointers without a reference, so
// both have to live as long as an item can still be activated.
struct Target {
  GtkWidget* window;
  WebKitWebView* view;
  MenuActions actions;
};

// An item carries data under one of these keys. A standard action numbered 0 would be stored as a
// null pointer, which reads like missing data, so the handler tests for the id and not for the
// action.
constexpr const char* kId = "velkor-menu-id";
constexpr const char* kStandard = "velkor-menu-standard";

// GTK's own labels, in the desktop's language where GTK has a translation.
std::string label_of(Standard s) {
  // The lookup gives back the msgid itself where there is no translation. The underscore marks the
  // mnemonic: "Cu_t" shows as Cut with the t underlined.
  auto stock = [](const char* msgid) { return std::string(g_dpgettext2("gtk30", "Stock label", msgid)); };
  switch (s) {
    case Standard::Quit: return stock("_Quit");
    case Standard::Undo: return stock("_Undo");
    case Standard::Redo: return stock("_Redo");
    case Standard::Cut: return stock("Cu_t");
    case Standard::Copy: return stock("_Copy");
    case Standard::Paste: return stock("_Paste");
    case Standard::SelectAll: return stock("Select _All");
    case Standard::FullScreen: return stock("_Fullscreen");
    case Standard::CloseWindow: return stock("_Close");
    case Standard::Minimize: return g_dgettext("gtk30", "Minimize");
    case Standard::Maximize: return g_dgettext("gtk30", "Maximize");
    case Standard::Services:
    case Standard::Hide:
    case Standard::HideOthers: break;
  }
  return {};
}

void edit(Target* t, const char* command) { webkit_web_view_execute_editing_command(t->view, command); }

void activated(GtkMenuItem* item, gpointer data) {
  auto* t = static_cast<Target*>(data);
  // The id text belongs to the item, so a callback that needs it after returning must copy it.
  if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kId))) {
    if (t->actions.chosen) t->actions.chosen(id);
    return;
  }
  GtkWindow* window = GTK_WINDOW(t->window);
  switch (static_cast<Standard>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kStandard)))) {
    case Standard::Quit:
      if (t->actions.quit) t->actions.quit();
      break;
    case Standard::Undo: edit(t, WEBKIT_EDITING_COMMAND_UNDO); break;
    case Standard::Redo: edit(t, WEBKIT_EDITING_COMMAND_REDO); break;
    case Standard::Cut: edit(t, WEBKIT_EDITING_COMMAND_CUT); break;
    case Standard::Copy: edit(t, WEBKIT_EDITING_COMMAND_COPY); break;
    case Standard::Paste: edit(t, WEBKIT_EDITING_COMMAND_PASTE); break;
    case Standard::SelectAll: edit(t, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Standard::FullScreen: {
      // GTK 3 has no query for full screen, so the state comes from the GDK window. That is null
      // until the toplevel is realized, which counts as not being full screen.
      GdkWindow* gdk = gtk_widget_get_window(t->window);
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
      else gtk_window_fullscreen(window);
      break;
    }
    case Standard::Minimize: gtk_window_iconify(window); break;
    case Standard::Maximize:
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      break;
    case Standard::CloseWindow:
      if (t->actions.close_window) t->actions.close_window();
      break;
    case Standard::Services:
    case Standard::Hide:
    case Standard::HideOthers: break;
  }
}

// No item takes a keyboard shortcut: every Control chord belongs to the page, where a terminal
// needs Ctrl+C, Ctrl+W and Ctrl+Q for itself.
GtkWidget* item_of(const MenuItem& m, Target* t) {
  GtkWidget* item = nullptr;
  switch (m.kind) {
    case MenuItem::Kind::Separator: return gtk_separator_menu_item_new();
    case MenuItem::Kind::Own:
      // Our labels are plain text: an underscore in a name is not a mnemonic.
      item = gtk_menu_item_new_with_label(m.label.c_str());
      // The item gets its own copy of the id, freed along with it, so the model may go away once
      // the bar is built.
      g_object_set_data_full(G_OBJECT(item), kId, g_strdup(m.id.c_str()), g_free);
      break;
    case MenuItem::Kind::Standard:
      item = gtk_menu_item_new_with_mnemonic(label_of(m.standard).c_str());
      g_object_set_data(G_OBJECT(item), kStandard, GINT_TO_POINTER(static_cast<int>(m.standard)));
      break;
  }
  g_signal_connect(item, "activate", G_CALLBACK(activated), t);
  return item;
}

}  // namespace

GtkWidget* build_menu_bar(const menu::MenuBar& model, GtkWidget* window, GtkWidget* view, MenuActions actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto* target = new Target{window, WEBKIT_WEB_VIEW(view), std::move(actions)};
  // Ties the record's life to the bar: it is deleted when the bar is finalized, and the items only
  // borrow it.
  g_object_set_data_full(G_OBJECT(bar), "velkor-menu-target", target,
                         [](gpointer p) { delete static_cast<Target*>(p); });
  for (const auto& sub : model.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& m : menu::without_macos_only(sub.items))
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item_of(m, target));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

}  // namespace velkor::host::gtk
