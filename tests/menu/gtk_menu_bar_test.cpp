// The application menu as the main window's GTK menu bar, under a real X server: what it shows
// in the saved language, what choosing its items does, and that other windows have none.
#include <gtest/gtest.h>

#include "db/db.h"
#include "lib/application.h"
#include "platform/gtk_harness.h"
#include "host/gtk/gtk_host.h"
#include "lib/window_host.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

namespace ui = test::gtk;

host::gtk::AssetProvider blank_page() {
  // Held by a shared_ptr that the lambda captures, so the body stays alive for as long as the
  // provider or any answer refers to it. Each path gets this same page.
  auto page = std::make_shared<const std::string>("<!doctype html><title>menu</title>");
  return [page](std::string_view) { return host::gtk::ServedAsset{200, "text/html", page}; };
}

// GTK hands over a newly allocated list that the caller frees, but the widgets in it still belong
// to the container. The returned pointers are borrowed and last only as long as those widgets.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* it = kids; it; it = it->next) out.push_back(GTK_WIDGET(it->data));
  g_list_free(kids);
  return out;
}

// Returns null at each stage that is not there yet, so it can be polled while the window is being
// built. The bar is looked for in a box that is the window's direct child.
GtkWidget* menu_bar_of(std::string_view label) {
  GtkWindow* w = ui::window_of(label);
  if (!w) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  if (!child || !GTK_IS_BOX(child)) return nullptr;
  for (GtkWidget* c : children(child)) {
    if (GTK_IS_MENU_BAR(c)) return c;
  }
  return nullptr;
}

// A submenu's entries: labels as shown, "-" for separators.
std::vector<std::string> entries(GtkWidget* title) {
  std::vector<std::string> out;
  GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
  for (GtkWidget* item : children(menu)) {
    // Must be tested first: a separator is a GtkMenuItem as well, but has no label to show.
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) out.push_back("-");
    else out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  return out;
}

// The index counts separators too, so in the first menu Quit is 3, after the separator at 2. An
// index out of range throws.
GtkWidget* entry(GtkWidget* title, std::size_t index) {
  return children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(title))).at(index);
}

class MenuBarTest : public ::testing::Test {
 protected:
  // Brings up the application and its main window in the order the menu depends on: environment,
  // saved language, application, event sink, desktop. It returns void because the ASSERT macros
  // leave a function with a plain return.
  void open(std::optional<std::string> language) {
    ASSERT_TRUE(ui::display_ready()) << "no display: this test runs under tests/support/with-xvfb.sh";
    xdg_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", tmp_.path().c_str());
    if (language) {
      // The setting has to be in the database before Application::start, and the connection closes
      // with this block. Without a language nothing is prepared and the menu comes up in English.
      auto conn = db::init_database_at(tmp_ / "Velkor");
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->exec("INSERT INTO settings (key, value) VALUES ('language', '" + *language + "')"));
    }
    auto app = Application::start({"velkor"});
    ASSERT_TRUE(app) << app.error().text;
    app_ = std::move(*app);
    app_->handle().events().attach(sink_);
    auto desktop = host::gtk::Desktop::open(*app_, blank_page());
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_ = std::move(*desktop);
    // The window appears only while the main loop turns, so this pumps until the bar is found and
    // keeps it in bar_ for titles() and submenu().
    ASSERT_TRUE(ui::pump_until([&] { return (bar_ = menu_bar_of("main")) != nullptr; })) << "no menu bar";
  }

  void TearDown() override {
    // The desktop was opened on *app_, so it is shut down and released before the application. The
    // null checks cover an open() that stopped halfway.
    if (desktop_) desktop_->shut_down();
    if (app_) app_->exit();
    desktop_.reset();
    app_.reset();
  }

  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (GtkWidget* t : children(bar_)) out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(t)));
    return out;
  }
  // Returns the title item on the bar, not the menu below it; entries() and entry() step down from
  // there.
  GtkWidget* submenu(std::size_t i) { return children(bar_).at(i); }
  std::vector<test::RecordingSink::Record> menu_events() {
    std::vector<test::RecordingSink::Record> out;
    for (auto& r : sink_->records()) {
      // Other records are left out, so the counts in the tests depend on our two items alone.
      if (r.kind == "event" && (r.name == "open-about" || r.name == "check-updates")) out.push_back(r);
    }
    return out;
  }

  test::TempDir tmp_;
  std::unique_ptr<test::ScopedEnv> xdg_;
  std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
  std::unique_ptr<Application> app_;
  std::unique_ptr<host::gtk::Desktop> desktop_;
  // Borrowed from GTK and valid only while the main window is open.
  GtkWidget* bar_ = nullptr;
};

TEST_F(MenuBarTest, EnglishWithoutTheMacosOnlyItemsAndOurItemsSendTheirEvents) {
  open(std::nullopt);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Tarnix", "Edit", "View", "Window", "Help"}));
  // No Services, Hide or Hide Others, and no separator left doubled where they were.
  auto app_items = entries(submenu(0));
  ASSERT_EQ(app_items.size(), 4u);
  EXPECT_EQ(app_items[0], "About Tarnix");
  EXPECT_EQ(app_items[1], "Check for Updates…");
  EXPECT_EQ(app_items[2], "-");
  EXPECT_EQ(entries(submenu(1)).size(), 7u);
  EXPECT_EQ(entries(submenu(2)).size(), 1u);
  EXPECT_EQ(entries(submenu(3)).size(), 4u);
  // Help is not an empty box: it offers our two items, which send the same events.
  EXPECT_EQ(entries(submenu(4)), (std::vector<std::string>{"About Tarnix", "Check for Updates…"}));

  gtk_menu_item_activate(GTK_MENU_ITEM(entry(submenu(0), 0)));
  gtk_menu_item_activate(GTK_MENU_ITEM(entry(submenu(0), 1)));
  // Waits for at least two events; the exact count is checked afterwards, so a doubled event would
  // still be noticed.
  ASSERT_TRUE(ui::pump_until([&] { return menu_events().size() >= 2; }));
  auto events = menu_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "open-about");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_FALSE(events[0].target) << "to every window";
  EXPECT_EQ(events[1].name, "check-updates");
  EXPECT_TRUE(events[1].payload.is_null());
  // Chosen in reverse order, so the events at 2 and 3 must arrive as check-updates, then
  // open-about. That ties each event to its item and not to a fixed sequence.
  gtk_menu_item_activate(GTK_MENU_ITEM(entry(submenu(4), 1)));
  gtk_menu_item_activate(GTK_MENU_ITEM(entry(submenu(4), 0)));
  ASSERT_TRUE(ui::pump_until([&] { return menu_events().size() >= 4; }));
  EXPECT_EQ(menu_events().at(2).name, "check-updates");
  EXPECT_EQ(menu_events().at(3).name, "open-about");

  // The standard items are the host's own: choosing Quit ends the loop and sends nothing.
  gtk_menu_item_activate(GTK_MENU_ITEM(entry(submenu(0), 3)));
  // Returns because Quit was chosen beforehand; if Quit did not end the loop, the test would hang
  // here.
  desktop_->run();
  EXPECT_EQ(menu_events().size(), 4u);
}

TEST_F(MenuBarTest, GermanFromTheSavedSetting) {
  open("de");
  // The first title is the product's name and stays the same in each language; the other four are
  // translated.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Tarnix", "Bearbeiten", "Ansicht", "Fenster", "Hilfe"}));
  auto app_items = entries(submenu(0));
  EXPECT_EQ(app_items.at(0), "Über Tarnix");
  EXPECT_EQ(app_items.at(1), "Nach Updates suchen…");
}

TEST_F(MenuBarTest, OnlyTheMainWindowHasTheBarAndCloseWindowClosesIt) {
  open(std::nullopt);
  ASSERT_TRUE(desktop_->windows().create_window(
      host::WindowOptions{.label = "velkor-1", .url = "index.html", .title = "Velkor"}));
  // menu_bar_of also gives null for a window that does not exist, so the view has to be there
  // first for the next check to mean anything.
  ASSERT_TRUE(ui::pump_until([] { return ui::view_of("velkor-1") != nullptr; }));
  EXPECT_EQ(menu_bar_of("velkor-1"), nullptr);
  EXPECT_NE(ui::view_of("main"), nullptr) << "the view is still found below the bar";

  // The last of the four entries in the Window menu. Once the main window is gone bar_ points to
  // nothing valid, so titles() and submenu() must not be used after this.
  gtk_menu_item_activate(GTK_MENU_ITEM(entry(submenu(3), 3)));
  EXPECT_TRUE(ui::pump_until([] { return ui::window_of("main") == nullptr; }));
  EXPECT_NE(ui::window_of("velkor-1"), nullptr);
  ASSERT_TRUE(desktop_->windows().close("velkor-1"));
  // With the last window closed the loop has to end by itself for the test to finish.
  desktop_->run();
}

}  // namespace
}  // namespace velkor
