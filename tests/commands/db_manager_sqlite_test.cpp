// The SQLite side of the database console through the real sqlite3.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/db_manager_support.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

class Sqlite : public DbConsole {
 protected:
  void SetUp() override {
    DbConsole::SetUp();
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 is not installed";
    file = (tmp / "shop.db").string();
    connect("s", "sqlite", "", 0, "", "", file);
  }
  void run(const std::string& sql) {
    auto r = query("s", sql);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE((*r)["error"].is_null()) << r->dump();
  }
  TempDir tmp;
  std::string file;
};

TEST_F(Sqlite, RowsCellForCellAndCountsOfChanges) {
  ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  EXPECT_EQ(query("s",
                  "INSERT INTO t (v) VALUES ('x,y'), ('say \"hi\"'), ('a' || char(10) || 'b'), (NULL), (''), "
                  "('a|b'), ('Grüße, 世界')")
                .value(),
            affected("7"));
  EXPECT_EQ(query("s", "  select v from t order by id").value(),
            result({"v"}, {{"x,y"}, {"say \"hi\""}, {"a\nb"}, {""}, {""}, {"a|b"}, {"Grüße, 世界"}}));
  EXPECT_EQ(query("s", "UPDATE t SET v = 'z' WHERE id <= 3").value(), affected("3"));
  EXPECT_EQ(query("s", "-- note: no option\nDELETE FROM t WHERE id = 7;").value(), affected("1"));
  EXPECT_EQ(query("s", "SELECT id FROM t WHERE id > 100").value(), result({}, {}));

  // Bytes that are not UTF-8 reach the interface as U+FFFD.
  EXPECT_EQ(query("s", "SELECT CAST(x'41ff42' AS TEXT) AS raw").value(), result({"raw"}, {{"A\xEF\xBF\xBD"
                                                                                           "B"}}));

  auto pragma = query("s", "PRAGMA table_info(t)").value();
  EXPECT_EQ(pragma["columns"], Json({"cid", "name", "type", "notnull", "dflt_value", "pk"}));
  EXPECT_EQ(pragma["rows"][1][1], "v");

  auto failed = query("s", "SELEC 1").value();
  EXPECT_EQ(failed["columns"], Json::array());
  EXPECT_NE(failed["error"].get<std::string>().find("syntax error"), std::string::npos) << failed.dump();
}

// A statement that fails is quoted by sqlite3 as the user wrote it, with nothing of the console's
// after it, and a statement without rows still counts its changes.
TEST_F(Sqlite, AnErrorQuotesTheUsersStatementAlone) {
  ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE t (v TEXT)"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDAT t SET v = 1", "\n  UPDAT t SET v = 1\n"},
      {"UPDAT t SET v = 1;", "\n  UPDAT t SET v = 1;\n"},
      {"DELETE FROM nowhere -- gone", "no such table: nowhere"},
      {"SELEC 1", "\n  SELEC 1\n"},
  };
  for (const auto& [sql, quoted] : cases) {
    SCOPED_TRACE(sql);
    const std::string error = answered_error(query("s", sql));
    EXPECT_NE(error.find(quoted), std::string::npos) << error;
    EXPECT_EQ(error.find("changes"), std::string::npos) << error;
    EXPECT_EQ(error.find(" ;"), std::string::npos) << error;
  }
  EXPECT_EQ(query("s", "INSERT INTO t VALUES ('a'), ('b') -- two").value(), affected("2"));
  EXPECT_EQ(query("s", "UPDATE t SET v = 'c'; UPDATE t SET v = 'd' WHERE v = 'c' AND rowid = 1").value(),
            affected("1"));
}

TEST_F(Sqlite, ListingsAndTheConnectionTestNeverCreateAFile) {
  ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE zebra (a); CREATE TABLE apple (b); CREATE VIEW v AS SELECT 1"));
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "s"}, {"database", "ignored"}}).value(), tables({"apple", "zebra"}));
  EXPECT_EQ(test_connection("sqlite", "", 0, "", "", file).value(), "Connection Success");

  auto missing = tmp / "mistyped.db";
  auto r = test_connection("sqlite", "", 0, "", "", missing.string());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("unable to open database"), std::string::npos) << r.error();
  connect("gone", "sqlite", "", 0, "", "", missing.string());
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "gone"}}).value(), Json::array());
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Sqlite, APathBeginningWithADashIsAFile) {
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } restore;
  fs::current_path(tmp.path());
  connect("dash", "sqlite", "", 0, "", "", "-x.db");
  EXPECT_EQ(query("dash", "CREATE TABLE t (a)").value(), affected("0"));
  EXPECT_TRUE(fs::exists(tmp / "-x.db"));
  EXPECT_EQ(f.call("db_get_tables", {{"connId", "dash"}}).value(), tables({"t"}));
  EXPECT_EQ(test_connection("sqlite", "", 0, "", "", "-x.db").value(), "Connection Success");
}

TEST_F(Sqlite, DatabasesAreMainWithoutStartingTheClient) {
  ScopedEnv no_path("PATH", tmp.path().c_str());
  EXPECT_EQ(f.call("db_get_databases", {{"connId", "s"}}).value(), Json(std::vector<std::string>{"main"}));
  auto r = query("s", "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to run sqlite3: ")) << r.error();
}

// The statement is read by sqlite3 as its input, where a line beginning with "." is the shell's
// own command: one that runs a program or writes a file must not run, whoever typed it.
TEST_F(Sqlite, TheShellsOwnCommandsRunNothingAndWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE t (v TEXT)"));
  const fs::path marker = tmp / "marker";
  const std::string m = marker.string();
  const std::vector<std::string> tried = {
      ".shell touch " + m,
      ".system touch " + m,
      ".output " + m + "\nSELECT 1",
      ".once " + m + "\nSELECT 1",
      "SELECT 1;\n.shell touch " + m,
      "SELECT writefile('" + m + "', 'x')",
      "ATTACH '" + m + "' AS other",
      ".backup " + m,
  };
  for (const auto& sql : tried) {
    SCOPED_TRACE(sql);
    const std::string error = answered_error(query("s", sql));
    EXPECT_NE(error.find("in safe mode"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker);
  }
  // SQL with a backslash, or a line that begins with "." inside a string, is SQL still.
  EXPECT_EQ(query("s", "INSERT INTO t VALUES ('a\\b'), ('x\n.shell touch " + m + "')").value(), affected("2"));
  EXPECT_EQ(query("s", "SELECT v FROM t").value(), result({"v"}, {{"a\\b"}, {"x\n.shell touch " + m}}));
  EXPECT_FALSE(fs::exists(marker));
}

class SqliteSmallCap : public Sqlite {
 protected:
  ClientLimits limits() const override { return ClientLimits{std::chrono::seconds(30), std::size_t{1} << 20}; }
};

TEST_F(SqliteSmallCap, OutputPastTheCapEndsTheCommandWithItsText) {
  auto fits = query("s", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000) SELECT x FROM c");
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ((*fits)["row_count"], 1000);
  auto r = query("s", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 10000000) SELECT x FROM c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite3 output exceeds 1 MiB");
}

}  // namespace
}  // namespace velkor::test
