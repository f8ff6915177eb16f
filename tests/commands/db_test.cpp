// The settings, history and workspace commands through the command bridge, on a real file.
#include <gtest/gtest.h>

#include "commands/db_cmd.h"
#include "bridge/bridge_fixture.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using json = velkor::Json;

class DbCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_database_at(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    state = std::make_shared<db::DatabaseState>(std::move(*conn));
    f.shared->states.manage(state);
    commands::db::register_commands(f.table);
  }
  void exec(const std::string& sql) {
    auto g = state->lock();
    ASSERT_TRUE(g);
    auto r = (*g)->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<std::string> column(const std::string& sql) {
    auto g = state->lock();
    auto s = (*g)->prepare(sql);
    EXPECT_TRUE(s) << s.error();
    std::vector<std::string> out;
    while (s->step().value()) out.push_back(s->column_type(0) == db::ColumnType::Null ? "<null>" : s->column_text(0));
    return out;
  }
  test::TempDir tmp;
  std::shared_ptr<db::DatabaseState> state;
  test::BridgeFixture f;
};

TEST_F(DbCommands, BridgeRefusesBadCallsBeforeTouchingTheDatabase) {
  EXPECT_EQ(f.call("get_setting", {{"key", 5}}).error(),
            "invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(f.call("save_setting", {{"key", "k"}}).error(),
            "invalid args `value` for command `save_setting`: command save_setting missing required key value");
  EXPECT_EQ(f.call("Get_setting", {{"key", "k"}}).error(), "Command Get_setting not found");
  EXPECT_EQ(f.call("get_setting ", {{"key", "k"}}).error(), "Command get_setting  not found");
  EXPECT_EQ(f.call("get_command_history", {{"limit", -1}}).error(),
            "invalid args `limit` for command `get_command_history`: invalid value: integer `-1`, expected u32");
  EXPECT_TRUE(column("SELECT key FROM settings").empty());
}

TEST_F(DbCommands, SettingsRoundTrip) {
  EXPECT_EQ(f.call("get_setting", {{"key", "never"}}).value(), json(nullptr));
  ASSERT_TRUE(f.call("save_setting", {{"key", "theme"}, {"value", "  dark "}, {"extra", 1}}));
  EXPECT_EQ(f.call("get_setting", {{"key", "theme"}}).value(), "  dark ");
  ASSERT_TRUE(f.call("save_setting", {{"key", ""}, {"value", ""}}));
  EXPECT_EQ(f.call("get_setting", {{"key", ""}}).value(), "");

  exec("UPDATE settings SET updated_at = '2001-01-01 00:00:00' WHERE key = 'theme'");
  ASSERT_TRUE(f.call("save_setting", {{"key", "theme"}, {"value", "light"}}));
  EXPECT_EQ(column("SELECT value || '|' || (updated_at > '2001-01-01 00:00:00') FROM settings WHERE key = 'theme'"),
            (std::vector<std::string>{"light|1"}));

  ASSERT_TRUE(f.call("delete_setting", {{"key", "theme"}}));
  ASSERT_TRUE(f.call("delete_setting", {{"key", "theme"}}));  // a key with no row is fine
  EXPECT_EQ(f.call("get_setting", {{"key", "theme"}}).value(), json(nullptr));
}

TEST_F(DbCommands, CommandHistory) {
  ASSERT_TRUE(f.call("add_to_command_history", {{"command", "ls"}}));
  ASSERT_TRUE(f.call("add_to_command_history", {{"command", "pwd"}, {"terminalId", nullptr}}));
  ASSERT_TRUE(f.call("add_to_command_history", {{"command", "make"}, {"terminalId", "t-1"}}));
  EXPECT_EQ(column("SELECT ifnull(terminal_id, '<null>') FROM command_history ORDER BY id"),
            (std::vector<std::string>{"<null>", "<null>", "t-1"}));

  exec("UPDATE command_history SET executed_at = '2020-01-0' || id || ' 00:00:00'");
  auto list = f.call("get_command_history", json::object()).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0],
            json({{"id", 3}, {"command", "make"}, {"terminal_id", "t-1"}, {"executed_at", "2020-01-03 00:00:00"}}));
  EXPECT_EQ(list[2]["terminal_id"], json(nullptr));
  EXPECT_EQ(list[0].dump().find("\"id\""), 1u);  // members in record order

  exec("INSERT INTO command_history (command, executed_at) VALUES ('broken', NULL)");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO command_history (command) SELECT 'c' || i FROM n");
  EXPECT_EQ(f.call("get_command_history", {{"limit", nullptr}}).value().size(), 100u);
  EXPECT_EQ(f.call("get_command_history", {{"limit", 0}}).value().size(), 0u);
  auto all = f.call("get_command_history", {{"limit", 1000}}).value();
  EXPECT_EQ(all.size(), 123u);  // the row without a time is left out
}

TEST_F(DbCommands, RecentWorkspaces) {
  auto first = f.call("add_recent_workspace", {{"name", "one"}, {"path", "/p"}}).value().get<std::int64_t>();
  exec("UPDATE workspaces SET pinned = 1");
  auto second = f.call("add_recent_workspace", {{"name", "two"}, {"path", "/p"}}).value().get<std::int64_t>();
  EXPECT_GT(second, first);
  auto list = f.call("get_recent_workspaces", json::object()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "two");
  EXPECT_EQ(list[0]["pinned"], false);
  EXPECT_EQ(list[0]["id"], second);

  exec("DELETE FROM workspaces");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO workspaces (name, path, last_opened) "
      "SELECT 'w' || i, '/w' || i, datetime('2024-01-01', '+' || i || ' minutes') FROM n");
  exec("INSERT INTO workspaces (name, path, last_opened) VALUES ('never', '/never', NULL)");
  list = f.call("get_recent_workspaces", json::object()).value();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["name"], "w60");
  EXPECT_EQ(list[49]["name"], "w11");

  exec("DELETE FROM workspaces WHERE name LIKE 'w%'");
  exec("INSERT INTO workspaces (name, path, last_opened, pinned) VALUES ('nullpin', '/np', '2030-01-01', NULL)");
  exec("INSERT INTO workspaces (name, path, last_opened) VALUES ('recent', '/r', '2029-01-01')");
  list = f.call("get_recent_workspaces", json::object()).value();
  ASSERT_EQ(list.size(), 2u);  // the row with an unreadable flag is skipped
  EXPECT_EQ(list[0]["name"], "recent");
  EXPECT_EQ(list[1]["name"], "never");  // no time sorts last
  EXPECT_EQ(list[1]["last_opened"], json(nullptr));
}

TEST_F(DbCommands, DatabaseFailuresAndPoisonReachTheCaller) {
  exec("DROP TABLE settings");
  EXPECT_EQ(f.call("get_setting", {{"key", "k"}}).error(), "no such table: settings");
  EXPECT_EQ(f.call("save_setting", {{"key", "k"}, {"value", "v"}}).error(), "no such table: settings");
  try {
    auto g = state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const char* cmd : {"get_setting", "delete_setting"}) {
    EXPECT_EQ(f.call(cmd, {{"key", "k"}}).error(), "poisoned lock: another task failed inside") << cmd;
  }
  EXPECT_EQ(f.call("get_recent_workspaces", json::object()).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velkor
