#pragma once
// The application menu as a GTK menu bar. Private to the GTK host.
#include <functional>
#include <string_view>

struct _GtkWidget;

namespace velkor::menu {
struct MenuBar;
}

namespace velkor::host::gtk {

struct MenuActions {
  std::function<void(std::string_view id)> chosen;  // one of our own items
  std::function<void()> quit;
  std::function<void()> close_window;
};

// The bar of one window: the items that exist only on macOS left out, the standard ones with
// GTK's own labels and acting on `window` and its web `view`. Main thread.
_GtkWidget* build_menu_bar(const menu::MenuBar& bar, _GtkWidget* window, _GtkWidget* view, MenuActions actions);

}  // namespace velkor::host::gtk
