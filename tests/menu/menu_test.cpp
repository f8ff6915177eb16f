// The application menu as data: the label table, the language setting it is read from, the
// shape of the five submenus, and the menu the start-up builds.
#include <gtest/gtest.h>

#include "db/db.h"
#include "lib/application.h"
#include "menu/menu.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using menu::MenuItem;
using menu::Standard;

// Keeps the titles alone, in bar order, so one comparison covers the number of submenus, their
// order and their language.
std::vector<std::string> titles(const menu::MenuBar& bar) {
  std::vector<std::string> out;
  for (const auto& s : bar.submenus) out.push_back(s.title);
  return out;
}

// "about", "check-updates", "-" for a separator, "#<n>" for a standard item.
std::vector<std::string> shape(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    // Own items are written by id and not by label, so the expected shapes are the same in every
    // language.
    switch (i.kind) {
      case MenuItem::Kind::Own: out.push_back(i.id); break;
      case MenuItem::Kind::Separator: out.push_back("-"); break;
      case MenuItem::Kind::Standard: out.push_back("#" + std::to_string(static_cast<int>(i.standard))); break;
    }
  }
  return out;
}

// Must spell a standard item just as shape() does. Both go through the enum's numeric value, so
// expectations name the item and hold even if the enum is reordered.
std::string std_item(Standard s) { return "#" + std::to_string(static_cast<int>(s)); }

TEST(MenuLabels, EachLanguageRowAndEverythingElseEnglish) {
  struct Case {
    std::string language;
    std::vector<std::string> want;  // about (formatted), check, then the four submenu titles
  };
  // Shared by "en" and by the rows that fall back to it. "DE", "de-DE", "de_DE" and " de" are
  // among those, so the lookup is exact: no case folding, no cutting off a region, no trimming.
  const std::vector<std::string> english{"About Tarnix", "Check for Updates…", "Edit", "View", "Window", "Help"};
  const std::vector<Case> cases{
      {"de", {"Über Tarnix", "Nach Updates suchen…", "Bearbeiten", "Ansicht", "Fenster", "Hilfe"}},
      {"ar", {"حول Tarnix", "التحقق من التحديثات…", "تحرير", "عرض", "نافذة", "مساعدة"}},
      {"tr", {"Hakkında Tarnix", "Güncellemeleri Denetle…", "Düzenle", "Görünüm", "Pencere", "Yardım"}},
      {"fr", {"À propos de Tarnix", "Rechercher des mises à jour…", "Édition", "Affichage", "Fenêtre", "Aide"}},
      {"zh", {"关于 Tarnix", "检查更新…", "编辑", "视图", "窗口", "帮助"}},
      {"es", {"Acerca de Tarnix", "Buscar actualizaciones…", "Edición", "Ver", "Ventana", "Ayuda"}},
      {"en", english},
      {"DE", english},
      {"de-DE", english},
      {"de_DE", english},
      {" de", english},
      {"", english},
      {"pt", english},
  };
  for (const auto& c : cases) {
    auto bar = menu::menu_for(c.language, "Tarnix");
    // Stops the test here on a wrong count, because the lines below index submenus 0 to 4
    // directly.
    ASSERT_EQ(bar.submenus.size(), 5u) << c.language;
    const auto& app = bar.submenus[0].items;
    // Two labels from the application submenu plus the titles of submenus 1 to 4 give the six
    // strings of a row in `want`. Submenu 0 is left out of the loop since its title is the
    // program's name, not a translated word.
    std::vector<std::string> got{app[0].label, app[1].label};
    for (std::size_t i = 1; i < 5; ++i) got.push_back(bar.submenus[i].title);
    EXPECT_EQ(got, c.want) << "language \"" << c.language << "\"";
    // No direction mark or other invisible character is added around the name.
    EXPECT_EQ(bar.submenus[0].title, "Tarnix");
  }
  // One character, not three dots.
  EXPECT_TRUE(std::string(menu::labels_for("en").check_updates).ends_with("\xE2\x80\xA6"));
}

TEST(MenuModel, FiveSubmenusInOrderWithTheirItems) {
  // The language may change the labels but not the structure, so the same shapes are expected for
  // each of these.
  for (std::string lang : {"en", "de", "ar"}) {
    auto bar = menu::menu_for(lang, "Tarnix");
    ASSERT_EQ(bar.submenus.size(), 5u);
    EXPECT_EQ(shape(bar.submenus[0].items),
              (std::vector<std::string>{"about", "check-updates", "-", std_item(Standard::Services), "-",
                                        std_item(Standard::Hide), std_item(Standard::HideOthers), "-",
                                        std_item(Standard::Quit)}));
    EXPECT_EQ(
        shape(bar.submenus[1].items),
        (std::vector<std::string>{std_item(Standard::Undo), std_item(Standard::Redo), "-", std_item(Standard::Cut),
                                  std_item(Standard::Copy), std_item(Standard::Paste), std_item(Standard::SelectAll)}));
    EXPECT_EQ(shape(bar.submenus[2].items), (std::vector<std::string>{std_item(Standard::FullScreen)}));
    EXPECT_EQ(shape(bar.submenus[3].items),
              (std::vector<std::string>{std_item(Standard::Minimize), std_item(Standard::Maximize), "-",
                                        std_item(Standard::CloseWindow)}));
    EXPECT_EQ(shape(bar.submenus[4].items), (std::vector<std::string>{"about", "check-updates"})) << lang;
    // Help repeats the two own items of the application submenu. Equal ids alone would not show a
    // label taken from another row, so the texts are compared as well.
    EXPECT_EQ(bar.submenus[4].items[0].label, bar.submenus[0].items[0].label) << lang;
    EXPECT_EQ(bar.submenus[4].items[1].label, bar.submenus[0].items[1].label) << lang;
  }
}

TEST(MenuModel, WithoutMacosOnlyItemsNoSeparatorIsLeftDanglingOrDoubled) {
  auto bar = menu::menu_for("en", "Tarnix");
  // Dropping Services, Hide and HideOthers from the nine entries leaves three separators in a row
  // before Quit. They have to shrink to one, which gives the four entries expected here.
  EXPECT_EQ(shape(menu::without_macos_only(bar.submenus[0].items)),
            (std::vector<std::string>{"about", "check-updates", "-", std_item(Standard::Quit)}));
  // The other submenus have nothing macOS-only and stay as they are; Help's items are the ones
  // placed outside macOS.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(shape(menu::without_macos_only(bar.submenus[i].items)), shape(bar.submenus[i].items)) << i;
  }
  // A default-built item stands for a separator, so these cases depend on Separator being the
  // default kind.
  auto sep = MenuItem{};
  auto hide = MenuItem{.kind = MenuItem::Kind::Standard, .standard = Standard::Hide};
  auto quit = MenuItem{.kind = MenuItem::Kind::Standard, .standard = Standard::Quit};
  // Without the two Hide items the list is separator, separator, Quit, separator. Both the leading
  // pair and the trailing one must go, leaving Quit by itself.
  EXPECT_EQ(shape(menu::without_macos_only({sep, hide, sep, quit, sep, hide})),
            (std::vector<std::string>{std_item(Standard::Quit)}));
  // Only a separator survives the filter here, and with nothing to separate it goes too.
  EXPECT_TRUE(menu::without_macos_only({hide, sep, hide}).empty());
  // An own item can be bound to macOS through its `place`, so the filter can't go by the standard
  // items alone. Once it is gone the separator after it leads the list and is dropped as well.
  auto mac_about = MenuItem{.kind = MenuItem::Kind::Own, .id = "about", .place = MenuItem::Place::MacosOnly};
  EXPECT_EQ(shape(menu::without_macos_only({mac_about, sep, quit})),
            (std::vector<std::string>{std_item(Standard::Quit)}));
}

class MenuLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_database_at(tmp.path());
    // Has to come before the move below, which dereferences the result.
    ASSERT_TRUE(conn) << conn.error();
    state = std::make_shared<db::DatabaseState>(std::move(*conn));
  }
  void exec(const std::string& sql) {
    // The guard ends with this method, so the lock is free again when the test calls
    // menu_language(). A failed ASSERT in here leaves only this helper; the calling test goes on.
    auto g = state->lock();
    ASSERT_TRUE(g);
    ASSERT_TRUE((*g)->exec(sql));
  }
  // Declared before `state` and so destroyed after it: the fixture lets go of the database before
  // its folder's object ends.
  test::TempDir tmp;
  std::shared_ptr<db::DatabaseState> state;
};

TEST_F(MenuLanguage, ReadFromTheSettingsWithEnglishForEveryProblem) {
  EXPECT_EQ(menu::menu_language(*state), "en") << "no row";
  exec("INSERT INTO settings (key, value) VALUES ('language', 'de')");
  EXPECT_EQ(menu::menu_language(*state), "de");
  exec("UPDATE settings SET value = 'de-DE' WHERE key = 'language'");
  EXPECT_EQ(menu::menu_language(*state), "de-DE") << "read as it is; the table decides";

  // A database without the settings table (the bare fallback of older starts), then one whose
  // table lets the value be NULL.
  auto bare = db::Connection::open_in_memory();
  ASSERT_TRUE(bare);
  db::DatabaseState other(std::move(*bare));
  EXPECT_EQ(menu::menu_language(other), "en");
  // The guard is a temporary that lives to the end of this statement, so the lock is released
  // before the next read. The column has no NOT NULL, which is what lets the NULL row in.
  ASSERT_TRUE((*other.lock())
                  ->exec("CREATE TABLE settings (key TEXT, value TEXT);"
                         "INSERT INTO settings VALUES ('language', NULL)"));
  EXPECT_EQ(menu::menu_language(other), "en") << "NULL value";

  // A lock poisoned by an earlier holder that failed.
  try {
    // The guard must still be in scope at the throw: it is destroyed while the exception unwinds,
    // and that marks the lock as poisoned.
    auto g = state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(state->lock());
  // The stored value is still "de-DE" at this point, so "en" can only come from the failed lock
  // and not from the row.
  EXPECT_EQ(menu::menu_language(*state), "en");
}

TEST(MenuAtStartup, BuiltFromTheSavedLanguageAndKeptForTheRun) {
  test::TempDir tmp;
  // Set before the start-up, so that the program looks for its settings under the temporary
  // folder.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  {
    // Seeds the database the start-up will open, in the "Velkor" folder below the configuration
    // folder. The block closes this connection before the application opens its own.
    auto conn = db::init_database_at(tmp.path() / "Velkor");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("INSERT INTO settings (key, value) VALUES ('language', 'de')"));
  }
  auto app = Application::start({"velkor"});
  ASSERT_TRUE(app) << app.error().text;
  auto menu = (*app)->handle().states().try_get<menu::MenuState>();
  ASSERT_TRUE(menu);
  EXPECT_EQ(titles(menu->bar), (std::vector<std::string>{"Tarnix", "Bearbeiten", "Ansicht", "Fenster", "Hilfe"}));
  EXPECT_EQ(menu->bar.submenus[0].items[0].label, "Über Tarnix");

  // A new language is saved, but the menu of this run stays as it was built.
  auto saved = (*app)->dispatcher().call("save_setting", {{"key", "language"}, {"value", "fr"}});
  ASSERT_TRUE(saved) << saved.error();
  // The state is fetched again instead of reusing `menu`, so a state replaced by the save would
  // show up too. A menu rebuilt in French would have "Édition" here.
  EXPECT_EQ((*app)->handle().states().try_get<menu::MenuState>()->bar.submenus[1].title, "Bearbeiten");
  (*app)->exit();
}

TEST(MenuAtStartup, EnglishWithoutASavedLanguage) {
  test::TempDir tmp;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  // No database is prepared this time: the start-up meets an empty configuration folder and the
  // language has no row.
  auto app = Application::start({"velkor"});
  ASSERT_TRUE(app) << app.error().text;
  auto menu = (*app)->handle().states().try_get<menu::MenuState>();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->bar.submenus[0].items[0].label, "About Tarnix");
  EXPECT_EQ(menu->bar.submenus[0].items[1].label, "Check for Updates…");
  (*app)->exit();
}

}  // namespace
}  // namespace velkor
