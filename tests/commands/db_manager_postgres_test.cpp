// The PostgreSQL side of the database console: the real psql against a real PostgreSQL 15.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/db_cmd.h"
#include "commands/db_manager_support.h"
#include "db/db.h"
#include "support/db_servers.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

// The command line of every process now, arguments joined by spaces.
std::vector<std::string> command_lines() {
  std::vector<std::string> out;
  for (const auto& p : all_proc_stats()) {
    std::string line = command_line(p.pid);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

bool any_command_line_holds(const std::string& needle) {
  for (const auto& l : command_lines()) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

class Postgres : public DbConsole {
 protected:
  void SetUp() override {
    DbConsole::SetUp();
    VELKOR_NEED_POSTGRES();
    pg = PostgresServer::get();
    connect("pg", "postgres", "127.0.0.1", pg->port, kDbUser, kDbPassword, "shop");
  }
  PostgresServer* pg = nullptr;
};

TEST_F(Postgres, ConnectionTestAndListings) {
  EXPECT_EQ(test_connection("postgresql", "127.0.0.1", pg->port, kDbUser, kDbPassword, "shop").value(),
            "Connection Success");
  auto wrong = test_connection("postgres", "127.0.0.1", pg->port, kDbUser, "nope", "shop");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("password authentication failed for user \"vk\""), std::string::npos) << wrong.error();
  EXPECT_TRUE(wrong.error().starts_with("psql: ")) << wrong.error();

  connect("bad", "postgres", "127.0.0.1", pg->port, kDbUser, "nope", "shop");
  EXPECT_EQ(f.call("db_get_databases", {{"connId", "bad"}}).value(), Json::array());

  EXPECT_EQ(f.call("db_get_databases", {{"connId", "pg"}}).value(), Json(std::vector<std::string>{"o'neil", "shop"}));

  ASSERT_TRUE(pg->admin_sql("o'neil",
                            "CREATE TABLE IF NOT EXISTS zeta (a int); CREATE TABLE IF NOT EXISTS alpha (a int);"
                            "ALTER TABLE zeta OWNER TO vk; ALTER TABLE alpha OWNER TO vk;"));
  connect("oneil", "postgres", "127.0.0.1", pg->port, kDbUser, kDbPassword, "o'neil");
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "oneil"}}).value(), tables({"alpha", "zeta"}));
  // The statement runs in the connection's own database: another name lists nothing there.
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "pg"}, {"database", "o'neil"}}).value(), Json::array());
  // A query's database argument is not a PostgreSQL connection's concern.
  EXPECT_EQ(
      f.call("db_query", {{"connId", "pg"}, {"query", "SELECT current_database()"}, {"database", "o'neil"}}).value(),
      result({"current_database"}, {{"shop"}}));
}

TEST_F(Postgres, CellsComeBackExactlyAndCountsFromTheTag) {
  ASSERT_TRUE(pg->admin_sql("shop",
                            "DROP TABLE IF EXISTS cells; CREATE TABLE cells (id serial, v text); "
                            "ALTER TABLE cells OWNER TO vk;"));
  EXPECT_EQ(query("pg",
                  "INSERT INTO cells (v) VALUES ('x,y'), ('say \"hi\"'), (E'a\\nb'), (NULL), (''), ('a|b'), "
                  "('Grüße, 世界 ✓')")
                .value(),
            affected("7"));
  EXPECT_EQ(query("pg", "SELECT v FROM cells ORDER BY id").value(),
            result({"v"}, {{"x,y"}, {"say \"hi\""}, {"a\nb"}, {""}, {""}, {"a|b"}, {"Grüße, 世界 ✓"}}));
  EXPECT_EQ(query("pg", "select id, v from cells where v = 'a|b'").value(), result({"id", "v"}, {{"6", "a|b"}}));
  EXPECT_EQ(query("pg", "UPDATE cells SET v = 'z' WHERE id <= 3").value(), affected("3"));
  EXPECT_EQ(query("pg", "INSERT INTO cells (v) SELECT 'n' FROM generate_series(1, 5)").value(), affected("5"));
  EXPECT_EQ(query("pg", "-- n\nselect 1 AS one").value(), result({"one"}, {{"1"}}));
  EXPECT_EQ(query("pg", "SELECT 1 WHERE false").value(), result({"?column?"}, {}));

  auto big = query("pg", "SELECT g FROM generate_series(1, 10000) g").value();
  ASSERT_EQ(big["row_count"], 10000);
  ASSERT_EQ(big["rows"].size(), 10000u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(big["rows"][i], Json({std::to_string(i + 1)})) << i;

  auto bad = query("pg", "SELEC 1").value();
  EXPECT_EQ(bad["rows"], Json::array());
  EXPECT_NE(bad["error"].get<std::string>().find("syntax error at or near \"SELEC\""), std::string::npos) << bad.dump();
}

TEST_F(Postgres, TheUsersPsqlrcAndAMissingPsql) {
  TempDir home;
  write_file(home / ".psqlrc", "\\pset format aligned\n\\pset footer on\n\\timing on\n");
  {
    ScopedEnv h("HOME", home.path().c_str());
    EXPECT_EQ(query("pg", "SELECT 1 AS a, 'b' AS b").value(), result({"a", "b"}, {{"1", "b"}}));
  }
  ScopedEnv no_psql("PATH", home.path().c_str());
  auto r = test_connection("postgres", "127.0.0.1", pg->port, kDbUser, kDbPassword, "shop");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to run psql: ")) << r.error();
  EXPECT_TRUE(query("pg", "SELECT 1").error().starts_with("Failed to run psql: "));
}

// psql runs a text given to -c that begins with a backslash as its own command (a shell, an
// output file, a copy to a file); anywhere else the whole text goes to the server as SQL.
TEST_F(Postgres, PsqlsOwnCommandsRunNothingAndWriteNothing) {
  TempDir dir;
  const std::filesystem::path marker = dir / "marker";
  const std::string m = marker.string();
  for (const std::string& sql : {"\\! touch " + m, "\\o " + m, "\\copy (SELECT 1) TO '" + m + "'", "  \\! touch " + m,
                                 "\n\\o " + m, "\\g " + m}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(error_of(query("pg", sql)), "Only SQL runs here: psql's backslash commands are refused");
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
  }
  for (const std::string& sql : {"SELECT 1; \\! touch " + m, "SELECT 1 \\g " + m, "SELECT 1 \\o " + m}) {
    SCOPED_TRACE(sql);
    const std::string error = answered_error(query("pg", sql));
    EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
  }
  EXPECT_EQ(query("pg", "SELECT E'a\\\\b' AS e, 'c\\d' AS s").value(), result({"e", "s"}, {{"a\\b", "c\\d"}}));
}

TEST_F(Postgres, ThePasswordIsOnNoCommandLineWhileTheClientRuns) {
  auto running = std::async(std::launch::async, [&] { return query("pg", "SELECT pg_sleep(2), 'marker-7261'"); });
  bool seen_client = false;
  while (running.wait_for(20ms) != std::future_status::ready) {
    for (const auto& line : command_lines()) {
      EXPECT_EQ(line.find(kDbPassword), std::string::npos) << line;
      if (line.find("marker-7261") != std::string::npos) seen_client = true;
    }
  }
  EXPECT_TRUE(seen_client);
  EXPECT_EQ(running.get().value(), result({"pg_sleep", "?column?"}, {{"", "marker-7261"}}));
}

// In the string mode the URI carries the password; it works, and argv never shows it.
TEST_F(Postgres, AConnectionStringsPasswordIsOnNoCommandLine) {
  const std::string encoded = "p%40ss%3Aw%2Frd";  // kDbPassword as a URI carries it
  const std::string uri = fmt::format("postgres://{}:{}@127.0.0.1:{}/shop", kDbUser, encoded, pg->port);
  EXPECT_EQ(test_connection("postgresql", "", 0, "", "", uri).value(), "Connection Success");
  const std::string wrong = fmt::format("postgres://{}:nope@127.0.0.1:{}/shop", kDbUser, pg->port);
  auto refused = test_connection("postgresql", "", 0, "", "", wrong);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("password authentication failed"), std::string::npos) << refused.error();

  auto r = f.call("db_connect", {{"id", "uri"},
                                 {"name", "n"},
                                 {"dbType", "postgresql"},
                                 {"host", ""},
                                 {"port", 0},
                                 {"username", ""},
                                 {"password", ""},
                                 {"database", uri},
                                 {"useConnectionString", true},
                                 {"connectionString", uri}});
  ASSERT_TRUE(r) << r.error();
  auto running = std::async(std::launch::async, [&] { return query("uri", "SELECT pg_sleep(2), 'marker-7262'"); });
  bool seen_client = false;
  while (running.wait_for(20ms) != std::future_status::ready) {
    for (const auto& line : command_lines()) {
      EXPECT_EQ(line.find(kDbPassword), std::string::npos) << line;
      EXPECT_EQ(line.find(encoded), std::string::npos) << line;
      if (line.find("marker-7262") != std::string::npos) seen_client = true;
    }
  }
  EXPECT_TRUE(seen_client);
  EXPECT_EQ(running.get().value(), result({"pg_sleep", "?column?"}, {{"", "marker-7262"}}));
}

class PostgresShortLimit : public Postgres {
 protected:
  ClientLimits limits() const override { return ClientLimits{std::chrono::seconds(1)}; }
};

TEST_F(PostgresShortLimit, ASlowStatementIsStoppedOnTimeWhileSettingsStillAnswer) {
  TempDir settings_dir;
  auto conn = db::init_database_at(settings_dir.path());
  ASSERT_TRUE(conn) << conn.error();
  f.shared->states.manage(std::make_shared<db::DatabaseState>(std::move(*conn)));
  commands::db::register_commands(f.table);

  auto slow = std::async(std::launch::async, [&] { return query("pg", "SELECT pg_sleep(30), 'marker-3318'"); });
  while (!any_command_line_holds("marker-3318")) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(f.call("save_setting", {{"key", "k"}, {"value", "v"}}));
  EXPECT_EQ(f.call("get_setting", {{"key", "k"}}).value(), "v");
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout) << "the settings call waited for the query";

  EXPECT_EQ(slow.get().error(), "psql timed out after 1s");
  EXPECT_FALSE(any_command_line_holds("marker-3318"));
}

}  // namespace
}  // namespace velkor::test
