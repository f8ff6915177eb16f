// Start-up: launch arguments, the setup step with its database fallback, menu events.
#include <gtest/gtest.h>

#include "lib/application.h"
#include "lib/launch_handling.h"
#include "platform/single_instance/single_instance.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;
using Args = std::vector<std::string>;

TEST(LaunchArgs, PendingOpenFromArguments) {
  struct Case {
    Args args;
    std::optional<std::string> path;
    std::string mode;
  };
  // Path and mode are worked out independently. The path is whatever follows the first flag that
  // has a successor, even another flag, as the last row shows. The mode is "window" as soon as
  // --new-window appears anywhere, with or without a path. Flags must match exactly, so other case
  // or an "=" form is ignored.
  const std::vector<Case> cases = {
      {{"velkor", "--new-tab", "/a"}, "/a", "tab"},
      {{"velkor", "--new-window", "/a"}, "/a", "window"},
      {{"velkor", "--new-tab", "/a", "--new-window", "/b"}, "/a", "window"},
      {{"velkor", "--new-tab"}, std::nullopt, "tab"},
      {{"velkor", "/x", "--new-window"}, std::nullopt, "window"},
      {{"velkor", "--NEW-TAB", "/a"}, std::nullopt, "tab"},
      {{"velkor", "--new-tab=/a"}, std::nullopt, "tab"},
      {{"velkor"}, std::nullopt, "tab"},
      {{}, std::nullopt, "tab"},
      {{"velkor", "--new-tab", "--new-window", "/b"}, "--new-window", "window"},  // overlapping pairs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.args).dump());
    EXPECT_EQ(pending_path_from(c.args), c.path);
    EXPECT_EQ(pending_mode_from(c.args), c.mode);
  }
}

// Gives null if start() never registered the state; an application started without a folder has
// the state, but empty.
std::shared_ptr<PendingOpen> pending(Application& app) { return app.handle().states().try_get<PendingOpen>(); }

TEST(Startup, SetupOpensTheDatabaseAndRecordsThePendingOpen) {
  test::TempDir tmp;
  // Has to be set before start(), which derives the database folder from it; otherwise the test
  // would work on the user's real settings.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ASSERT_TRUE(single_instance::private_dir());
  // A marker that survived the start would turn the next opened folder into a window of its own,
  // though nobody asked for one in this run. The check further down expects start() to have
  // removed it.
  test::write_file(single_instance::open_window_marker(), "left from an earlier run");

  auto app = Application::start({"velkor", "--new-window", "/work/project"});
  ASSERT_TRUE(app) << app.error().text;
  EXPECT_TRUE(std::filesystem::exists(tmp / "Velkor/velkor.db"));
  // The folder and the file are the user's alone, whatever the umask.
  EXPECT_EQ(std::filesystem::status(tmp / "Velkor").permissions(), static_cast<std::filesystem::perms>(0700));
  EXPECT_EQ(std::filesystem::status(tmp / "Velkor/velkor.db").permissions(), static_cast<std::filesystem::perms>(0600));
  EXPECT_EQ(std::filesystem::status(tmp / "Velkor/edit").permissions(), static_cast<std::filesystem::perms>(0700));
  EXPECT_FALSE(std::filesystem::exists(single_instance::open_window_marker()));
  auto& d = (*app)->dispatcher();
  // A write and a read through the commands show that the tables exist, which the in-memory
  // fallback below does not offer.
  ASSERT_TRUE(d.call("save_setting", {{"key", "language"}, {"value", "de"}}));
  EXPECT_EQ(d.call("get_setting", {{"key", "language"}}).value(), "de");
  // The file-name index is a state of the application's: its commands find it.
  std::filesystem::create_directory(tmp / "work");
  test::write_file(tmp / "work/index-me.txt", "");
  // Returns the number of files indexed, here the single one. The search that follows works on
  // this index, ignores case and answers with paths relative to the root.
  EXPECT_EQ(d.call("filename_index", {{"root", (tmp / "work").string()}}).value(), 1);
  EXPECT_EQ(d.call("filename_search", {{"query", "INDEX-me"}}).value(), json::array({"index-me.txt"}));

  auto p = pending(**app);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->take(), (std::optional<std::pair<std::string, std::string>>{{"window", "/work/project"}}));
  // The pending open is handed out once, so a second reader does not open the same folder again.
  EXPECT_EQ(p->take(), std::nullopt);
  EXPECT_EQ((*app)->context().product_name, "Tarnix");
  EXPECT_EQ((*app)->context().main_window().min_width, 800);
  EXPECT_EQ((*app)->context().default_window_icon.size(), 4096u);
}

TEST(Startup, UnusableFolderFallsBackToAMemoryDatabaseWithoutTables) {
  test::TempDir tmp;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  // A plain file under the folder's name makes creating the folder impossible, whatever rights the
  // test runs with.
  test::write_file(tmp / "Velkor", "a file where the folder should be");

  testing::internal::CaptureStderr();
  auto app = Application::start({"velkor"});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(app) << app.error().text;

  std::vector<std::string> lines;
  // Splits the captured text into lines. A last line without a line break ends at err.size(),
  // which puts pos past the end and stops the loop.
  for (std::size_t pos = 0, next; pos < err.size(); pos = next + 1) {
    next = err.find('\n', pos);
    if (next == std::string::npos) next = err.size();
    // The OpenCode registration runs on a thread of its own and may report before or after.
    constexpr std::string_view kRegistration = "Warning: could not register the opencode MCP server";
    // Dropped wherever it appears, because its position among the other lines, or its presence at
    // all, depends on thread timing.
    if (err.compare(pos, kRegistration.size(), kRegistration) == 0) continue;
    lines.push_back(err.substr(pos, next - pos));
  }
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_TRUE(lines[0].starts_with("Warning: Failed to initialize database: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(". Using in-memory fallback.")) << lines[0];
  // The loopback bridge cannot write its descriptor there either; the application runs on without it.
  EXPECT_EQ(lines[1], "Warning: CP IPC listener unavailable: Not a directory (os error 20)");

  // Every settings command fails with the database's own text for the run: nothing saved is
  // silently lost at the next start.
  auto& d = (*app)->dispatcher();
  EXPECT_EQ(d.call("save_setting", {{"key", "k"}, {"value", "v"}}).error(), "no such table: settings");
  EXPECT_EQ(d.call("get_setting", {{"key", "k"}}).error(), "no such table: settings");
  EXPECT_EQ(d.call("add_recent_workspace", {{"name", "n"}, {"path", "/p"}}).error(), "no such table: workspaces");
  EXPECT_EQ(d.call("get_command_history", json::object()).error(), "no such table: command_history");
  EXPECT_EQ(pending(**app)->take(), std::nullopt);
  // The start must leave the obstructing file as it found it rather than replace it with a folder.
  EXPECT_EQ(test::read_file(tmp / "Velkor"), "a file where the folder should be");
}

TEST(Startup, MenuItemsEmitTheirEvents) {
  test::TempDir tmp;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().c_str());
  auto app = Application::start({"velkor"});
  ASSERT_TRUE(app);
  // Attached only after start(), so the records hold what the menu events cause and nothing from
  // the start itself.
  auto sink = std::make_shared<test::RecordingSink>();
  (*app)->handle().events().attach(sink);
  (*app)->on_menu_event("about");
  (*app)->on_menu_event("quit");
  (*app)->on_menu_event("check-updates");
  auto rec = sink->records();
  // Three ids went in and two events came out: "quit" sends none.
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].name, "open-about");
  EXPECT_EQ(rec[0].payload, json(nullptr));
  EXPECT_FALSE(rec[0].target);
  EXPECT_EQ(rec[1].name, "check-updates");
  (*app)->exit();
  (*app)->exit();  // the exit path runs once
}

}  // namespace
}  // namespace velkor
