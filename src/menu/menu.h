#pragma once
// The application menu as data: five submenus in the language the user chose, built once at
// start-up. Only the two items of our own and the submenu titles carry our labels; the standard
// items are named by kind, and each host shows them with its toolkit's own labels.
#include <string>
#include <string_view>
#include <vector>

namespace velkor {
class AppHandle;
}
namespace velkor::db {
class DatabaseState;
}

namespace velkor::menu {

// The toolkit's predefined items.
enum class Standard {
  Services,
  Hide,
  HideOthers,
  Quit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  FullScreen,
  Minimize,
  Maximize,
  CloseWindow,
};

// Services, Hide and Hide Others belong to the macOS application menu and have no counterpart
// elsewhere.
bool macos_only(Standard item);

struct MenuItem {
  enum class Kind { Own, Standard, Separator };
  Kind kind = Kind::Separator;
  // Own items: the id a choice reports, and the label. They are enabled and have no shortcut.
  std::string id;
  std::string label;
  Standard standard = Standard::Quit;  // Standard items
  // Where the item is shown: Help repeats About and Check for Updates outside macOS, where a
  // Help submenu is where one looks for them and macOS fills Help with its own search.
  enum class Place { Everywhere, MacosOnly, ElsewhereOnly };
  Place place = Place::Everywhere;
};

// The standard items above and the own items placed on macOS only.
bool macos_only(const MenuItem& item);

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// The labels of one language. `about` holds one "{}" for the application's name.
struct Labels {
  std::string_view about;
  std::string_view check_updates;
  std::string_view edit;
  std::string_view view;
  std::string_view window;
  std::string_view help;
};

// Exactly "tr", "es", "fr", "de", "zh" or "ar" pick their row; any other value is English.
const Labels& labels_for(std::string_view language);

// The setting "language", or "en" when it cannot be read, is missing or is NULL.
std::string menu_language(db::DatabaseState& db);

// The menu bar of an application named `app_name` in `language`.
MenuBar menu_for(std::string_view language, std::string_view app_name);

// The menu bar in the language of the settings database registered with `app` (English when
// none is registered).
MenuBar build_menu(const AppHandle& app, std::string_view app_name);

// The items of `items` that exist outside macOS; a separator that would then open or close the
// list or follow another one goes with them.
std::vector<MenuItem> without_macos_only(const std::vector<MenuItem>& items);

// The application's menu, fixed for the life of the process: a changed language shows at the
// next start.
struct MenuState {
  MenuBar bar;
};

}  // namespace velkor::menu
