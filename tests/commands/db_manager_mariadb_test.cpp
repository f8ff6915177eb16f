// The MySQL/MariaDB side of the database console: the real mysql client against a real MariaDB.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/db_manager_support.h"
#include "support/db_servers.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

class MariaDb : public DbConsole {
 protected:
  void SetUp() override {
    DbConsole::SetUp();
    VELKOR_NEED_MARIADB();
    server = MariaDbServer::get();
    ASSERT_TRUE(
        server->sql("CREATE DATABASE IF NOT EXISTS shop; CREATE DATABASE IF NOT EXISTS `a``b`; "
                    "CREATE TABLE IF NOT EXISTS `a``b`.`inside` (x int); "
                    "CREATE TABLE IF NOT EXISTS shop.items (id int primary key, v text)"));
    connect("my", "mariadb", "127.0.0.1", server->port, kDbUser, kDbPassword, "shop");
  }
  MariaDbServer* server = nullptr;
};

TEST_F(MariaDb, ConnectionTestAndListings) {
  EXPECT_EQ(test_connection("mysql", "127.0.0.1", server->port, kDbUser, kDbPassword, "shop").value(),
            "Connection Success");
  auto wrong = test_connection("mariadb", "127.0.0.1", server->port, kDbUser, "nope", "shop");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("Access denied for user 'vk'@'127.0.0.1' (using password: YES)"), std::string::npos)
      << wrong.error();

  auto dbs = f.call("db_get_databases", {{"connId", "my"}}).value();
  EXPECT_EQ(dbs, Json(std::vector<std::string>{"a`b", "shop"}));

  EXPECT_EQ(f.call("db_get_tables", {{"connId", "my"}, {"database", "a`b"}}).value(), tables({"inside"}));
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "my"}}).value(), tables({"items"}));
}

TEST_F(MariaDb, RowsAndCounts) {
  ASSERT_TRUE(server->sql("DELETE FROM shop.items"));
  EXPECT_EQ(query("my", "INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c');").value(), affected("3"));
  EXPECT_EQ(query("my", "UPDATE items SET v = 'z' WHERE id >= 2 ; ").value(), affected("2"));
  EXPECT_EQ(query("my", "-- n\nUPDATE items SET v = 'z' WHERE id = 1").value(), affected("1"));
  EXPECT_EQ(query("my", "  select id, v from items order by id").value(),
            result({"id", "v"}, {{"1", "z"}, {"2", "z"}, {"3", "z"}}));
  auto show = query("my", "SHOW TABLES").value();
  EXPECT_EQ(show, result({"Tables_in_shop"}, {{"items"}}));
  auto bad = query("my", "SELEC 1").value();
  EXPECT_EQ(bad["rows"], Json::array());
  EXPECT_NE(bad["error"].get<std::string>().find("You have an error in your SQL syntax"), std::string::npos)
      << bad.dump();
}

// mysql reads its own commands in the statement: "system" and "\!" run a shell, "tee" and "\T"
// write a file, "source" and "\." read one, even after a statement or inside a /*! */ comment.
TEST_F(MariaDb, TheClientsOwnCommandsRunNothingAndWriteNothing) {
  TempDir dir;
  const std::filesystem::path marker = dir / "marker";
  const std::string m = marker.string();
  write_file(dir / "script.sql", "SELECT 'sourced';\n");
  const std::string script = (dir / "script.sql").string();
  // Each with the words its error holds: a backslash command is the client's "Unknown command",
  // a word command goes to the server as the SQL it is not.
  const std::vector<std::pair<std::string, std::string>> tried = {
      {"\\! touch " + m, "Unknown command '\\!'"},
      {"system touch " + m, "SQL syntax"},
      {"SELECT 1;\n\\! touch " + m, "Unknown command '\\!'"},
      {"SELECT 1;\nsystem touch " + m, "SQL syntax"},
      {"SELECT 1 \\! touch " + m, "Unknown command '\\!'"},
      {"/*! \\! touch " + m + " */ SELECT 1", "Unknown command '\\!'"},
      {"\\T " + m + "\nSELECT 1", "Unknown command '\\T'"},
      {"tee " + m + "\nSELECT 1", "SQL syntax"},
      {"\\. " + script, "Unknown command '\\.'"},
      {"source " + script, "SQL syntax"},
  };
  for (const auto& [sql, words] : tried) {
    SCOPED_TRACE(sql);
    const std::string error = answered_error(query("my", sql));
    EXPECT_NE(error.find(words), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);
  }
  // A backslash inside a string is the string's, as before.
  EXPECT_EQ(query("my", "SELECT 'a\\\\b' AS e, 'x\\! touch y' AS s").value(),
            result({"e", "s"}, {{"a\\b", "x! touch y"}}));
}

// mysql -B escapes a backslash, a tab, a line break and a NUL inside a value; each cell comes
// back as the server holds it, and "\\t" stays a backslash before a "t".
TEST_F(MariaDb, CellsComeBackAsStored) {
  ASSERT_TRUE(server->sql("DROP TABLE IF EXISTS shop.esc; CREATE TABLE shop.esc (id int, v text)"));
  const std::vector<std::pair<int, std::string>> stored = {
      {1, "a\\b"},          {2, "tab\there"},      {3, "two\nlines"}, {4, std::string("nul\0in", 7)},
      {5, "\\t not a tab"}, {6, "\\' OR 1=1 -- "}, {7, "\\\\"},
  };
  for (const auto& [id, v] : stored) {
    std::string lit;
    for (char ch : v) {
      if (ch == '\\') lit += "\\\\";
      else if (ch == '\'') lit += "''";
      else if (ch == '\0') lit += "\\0";
      else lit += ch;
    }
    ASSERT_TRUE(query("my", fmt::format("INSERT INTO esc VALUES ({}, '{}')", id, lit)).has_value());
  }
  auto rows = query("my", "SELECT id, v FROM esc ORDER BY id").value();
  ASSERT_EQ(rows["rows"].size(), stored.size()) << rows.dump();
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(rows["rows"][i][1].get<std::string>(), stored[i].second) << i;
}

}  // namespace
}  // namespace velkor::test
