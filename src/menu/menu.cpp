/*
 * Turns a language and an application name into the whole menu bar as plain values, with no
 * toolkit calls. Control runs from build_menu, which looks for the settings database, through
 * menu_language to menu_for, which lays out the five submenus. The bar holds the items of both
 * platform families at once, each with its placement. without_macos_only is a separate pass that a
 * caller applies to one submenu's items.
 */
#include "menu/menu.h"

#include <fmt/format.h>

#include "db/db.h"
#include "bridge/app_handle.h"

namespace velkor::menu {

namespace {

MenuItem own(std::string id, std::string label, MenuItem::Place place = MenuItem::Place::Everywhere) {
  return MenuItem{.kind = MenuItem::Kind::Own, .id = std::move(id), .label = std::move(label), .place = place};
}
MenuItem standard(Standard s) { return MenuItem{.kind = MenuItem::Kind::Standard, .standard = s}; }
// Relies on the defaults of MenuItem, whose kind starts as Separator.
MenuItem separator() { return MenuItem{}; }

}  // namespace

bool macos_only(Standard item) {
  return item == Standard::Services || item == Standard::Hide || item == Standard::HideOthers;
}

bool macos_only(const MenuItem& item) {
  if (item.place == MenuItem::Place::MacosOnly) return true;
  return item.kind == MenuItem::Kind::Standard && macos_only(item.standard);
}

std::string menu_language(db::DatabaseState& state) {
  // Every problem here means English: the menu never fails over a setting.
  auto conn = state.lock();
  if (!conn) return "en";
  auto stmt = (*conn)->prepare("SELECT value FROM settings WHERE key = 'language'");
  if (!stmt) return "en";
  auto row = stmt->step();
  // Covers a failed step, no row and a NULL value; the column can be looked at only after a step
  // that gave a row.
  if (!row || !*row || stmt->column_type(0) == db::ColumnType::Null) return "en";
  return stmt->column_text(0);
}

MenuBar menu_for(std::string_view language, std::string_view app_name) {
  const Labels& l = labels_for(language);
  // The pattern comes from the labels table at run time, so fmt cannot check it while compiling
  // and needs fmt::runtime. A malformed pattern would throw here.
  std::string about = fmt::format(fmt::runtime(l.about), app_name);
  using enum MenuItem::Place;

  MenuBar bar;
  bar.submenus.push_back(Submenu{
      std::string(app_name),
      {own("about", about), own("check-updates", std::string(l.check_updates)), separator(),
       standard(Standard::Services), separator(), standard(Standard::Hide), standard(Standard::HideOthers), separator(),
       standard(Standard::Quit)},
  });
  bar.submenus.push_back(Submenu{
      std::string(l.edit),
      {standard(Standard::Undo), standard(Standard::Redo), separator(), standard(Standard::Cut),
       standard(Standard::Copy), standard(Standard::Paste), standard(Standard::SelectAll)},
  });
  bar.submenus.push_back(Submenu{std::string(l.view), {standard(Standard::FullScreen)}});
  bar.submenus.push_back(Submenu{
      std::string(l.window),
      {standard(Standard::Minimize), standard(Standard::Maximize), separator(), standard(Standard::CloseWindow)},
  });
  // On macOS the system fills Help (its search field); elsewhere an empty submenu opens an empty
  // box, so it repeats the two items of our own.
  bar.submenus.push_back(Submenu{
      std::string(l.help),
      {own("about", std::move(about), ElsewhereOnly),
       own("check-updates", std::string(l.check_updates), ElsewhereOnly)},
  });
  return bar;
}

MenuBar build_menu(const AppHandle& app, std::string_view app_name) {
  auto db = app.states().try_get<db::DatabaseState>();
  return menu_for(db ? menu_language(*db) : std::string("en"), app_name);
}

// The application submenu shows the rule: About, Check, separator, Services, separator, Hide, Hide
// Others, separator, Quit becomes About, Check, separator, Quit. Once Services and the Hide items
// are gone, the second and third separators each follow a kept separator and are dropped. Items
// marked ElsewhereOnly pass through.
std::vector<MenuItem> without_macos_only(const std::vector<MenuItem>& items) {
  std::vector<MenuItem> out;
  for (const auto& item : items) {
    if (macos_only(item)) continue;
    if (item.kind == MenuItem::Kind::Separator && (out.empty() || out.back().kind == MenuItem::Kind::Separator)) {
      continue;
    }
    out.push_back(item);
  }
  // One removal is enough, since the loop never lets two separators stand together.
  if (!out.empty() && out.back().kind == MenuItem::Kind::Separator) out.pop_back();
  return out;
}

}  // namespace velkor::menu
