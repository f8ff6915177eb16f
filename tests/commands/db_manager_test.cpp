// The database console's registry, command lines, statement kinds and the reading of mongosh's
// output, without a server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/db_manager.h"
#include "commands/db_manager_support.h"
#include "support/db_servers.h"

namespace velkor::test {
namespace {

[[maybe_unused]] auto* const kServers = ::testing::AddGlobalTestEnvironment(new DbServersEnvironment);

using commands::db_manager::build_client_command;
using commands::db_manager::DbConnection;
using commands::db_manager::DbKind;
using commands::db_manager::parse_mongo_output;
using commands::db_manager::QueryResult;
using commands::db_manager::returns_rows;

constexpr const char* kShortUnsupported =
    "Unsupported database type. Only PostgreSQL, MySQL, MariaDB, MongoDB, and SQLite are supported.";

std::string long_unsupported(const std::string& t) {
  return "Unsupported database type: " + t + ". Only PostgreSQL, MySQL, MariaDB, MongoDB, and SQLite are supported.";
}

using Registry = DbConsole;

TEST_F(Registry, ConnectReplacesAndDisconnectOfAnUnknownIdIsNull) {
  connect("db-1", "sqlite", "", 0, "", "", "/nowhere/first.db");
  connect("db-1", "weird", "", 0, "", "", "x");
  // The second record replaced the first: its type is the one examined now.
  EXPECT_EQ(f.call("db_get_databases", {{"connId", "db-1"}}).error(), kShortUnsupported);
  EXPECT_EQ(f.call("db_disconnect", {{"connId", "db-1"}}).value(), Json(nullptr));
  EXPECT_EQ(f.call("db_disconnect", {{"connId", "never"}}).value(), Json(nullptr));
  for (const char* cmd : {"db_get_databases", "db_get_tables", "db_query"}) {
    Json args{{"connId", "db-1"}, {"query", "SELECT 1"}};
    EXPECT_EQ(f.call(cmd, args).error(), "Connection not found") << cmd;
  }
}

TEST_F(Registry, TypesMatchByteForByteEachCommandWithItsOwnText) {
  for (std::string type : {"PostgreSQL", " postgres", "postgres ", "oracle", ""}) {
    connect("c", type, "h", 5432, "u", "p", "d");
    EXPECT_EQ(test_connection(type, "h", 5432, "u", "p", "d").error(), kShortUnsupported) << type;
    EXPECT_EQ(f.call("db_get_databases", {{"connId", "c"}}).error(), kShortUnsupported) << type;
    EXPECT_EQ(f.call("db_get_tables", {{"connId", "c"}}).error(), long_unsupported(type)) << type;
    EXPECT_EQ(query("c", "SELECT 1").error(), long_unsupported(type)) << type;
  }
}

TEST_F(Registry, BridgeRejectsAPortOutOfRangeAndKeepsTheLanes) {
  auto r = f.call("db_connect", {{"id", "x"},
                                 {"name", "n"},
                                 {"dbType", "sqlite"},
                                 {"host", ""},
                                 {"port", 70000},
                                 {"username", ""},
                                 {"password", ""},
                                 {"database", ""}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("expected u16"), std::string::npos) << r.error();
  // A client that waits on the network never holds the settings lane.
  for (const char* name : {"db_test_connection", "db_get_databases", "db_get_tables", "db_query"})
    EXPECT_EQ(f.table.find(name)->lane, bridge::Lane::Async) << name;
  for (const char* name : {"db_connect", "db_disconnect"}) EXPECT_EQ(f.table.find(name)->lane, bridge::Lane::Sync);
}

// An argument vector and an environment end at a NUL: "db\0-c" would reach psql as "db". Every
// field that reaches a client's command line or environment is refused with its NUL instead.
TEST_F(Registry, ANulInTextBoundForAClientIsRefused) {
  const std::string nul("db\0-c", 5);
  const auto refused = [](std::string_view command, std::string_view key) {
    return fmt::format(
        "invalid args `{}` for command `{}`: invalid value: string \"db\\u0000-c\", expected text without NUL bytes",
        key, command);
  };
  // Nothing listens on port 1: a call that gets through fails at once.
  const Json connection{{"id", "x"}, {"name", "n"},     {"dbType", "postgres"}, {"host", "127.0.0.1"},
                        {"port", 1}, {"username", "u"}, {"password", "p"},      {"database", "d"}};
  for (const char* key : {"host", "username", "password", "database", "connectionString"}) {
    SCOPED_TRACE(key);
    Json args = connection;
    args[key] = nul;
    EXPECT_EQ(error_of(f.call("db_connect", args)), refused("db_connect", key));
    if (std::string_view(key) == "connectionString") continue;
    args.erase("id");
    args.erase("name");
    EXPECT_EQ(error_of(f.call("db_test_connection", args)), refused("db_test_connection", key));
  }
  connect("x", "postgres", "127.0.0.1", 1, "u", "p", "d");
  EXPECT_EQ(error_of(f.call("db_query", {{"connId", "x"}, {"query", nul}})), refused("db_query", "query"));
  EXPECT_EQ(error_of(f.call("db_query", {{"connId", "x"}, {"query", "SELECT 1"}, {"database", nul}})),
            refused("db_query", "database"));
  EXPECT_EQ(error_of(f.call("db_get_tables", {{"connId", "x"}, {"database", nul}})),
            refused("db_get_tables", "database"));
}

TEST(DbCommandLines, PerTypeWithTheSecretsOnlyInTheEnvironment) {
  DbConnection pg{"i", "n", "postgres", "", 0, "vk", "s3cret", "shop", std::nullopt, std::nullopt};
  auto c = build_client_command(pg);
  EXPECT_EQ(c.program, "psql");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-X", "-w", "-h", "", "-p", "0", "-U", "vk", "-d", "shop"}));
  EXPECT_EQ(c.env.at("PGPASSWORD"), "s3cret");
  EXPECT_EQ(c.env.at("PGCONNECT_TIMEOUT"), "15");
  pg.db_type = "postgresql";
  EXPECT_EQ(build_client_command(pg).program, "psql");

  DbConnection my{"i", "n", "mariadb", "db.local", 3306, "vk", "s3cret", "-shop", std::nullopt, std::nullopt};
  c = build_client_command(my);
  EXPECT_EQ(c.program, "mysql");
  EXPECT_EQ(c.args, (std::vector<std::string>{"--binary-mode", "--connect-timeout=15", "-h", "db.local", "-P", "3306",
                                              "-u", "vk", "--database=-shop"}));
  EXPECT_EQ(c.env, (std::map<std::string, std::string>{{"MYSQL_PWD", "s3cret"}}));

  DbConnection lite{"i", "n", "sqlite", "", 0, "", "", "-x.db", std::nullopt, std::nullopt};
  c = build_client_command(lite);
  EXPECT_EQ(c.args, (std::vector<std::string>{"-safe", "-bail", "-csv", "-header", "./-x.db"}));
  EXPECT_TRUE(c.env.empty());
  lite.database = "/data/a.db";
  EXPECT_EQ(build_client_command(lite, /*read_only=*/true).args,
            (std::vector<std::string>{"-safe", "-readonly", "-bail", "-csv", "-header", "/data/a.db"}));

  DbConnection other{"i", "n", "redis", "h", 1, "u", "p", "d", std::nullopt, std::nullopt};
  c = build_client_command(other);
  EXPECT_EQ(c.program, "");
  EXPECT_TRUE(c.args.empty());
}

// A connection string's password leaves psql's argv for PGPASSWORD, wherever the URI holds it,
// and the empty fields of the string mode give no option that would override the URI's.
TEST(DbCommandLines, APostgresUriKeepsItsPasswordOutOfArgv) {
  struct Case {
    const char* database;
    const char* uri;
    const char* password;
  };
  const Case cases[] = {
      {"postgres://vk:s%40cr%3At@127.0.0.1:5432/shop", "postgres://vk@127.0.0.1:5432/shop", "s@cr:t"},
      {"postgresql://vk:pw@h/db?sslmode=disable&password=other", "postgresql://vk@h/db?sslmode=disable", "other"},
      {"postgres://vk@h/db?password=p1", "postgres://vk@h/db", "p1"},
      {"postgres://h:5433/db", "postgres://h:5433/db", ""},
      {"postgres://a:b@c@h/db", "postgres://a@h/db", "b@c"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.database);
    DbConnection pg{"i", "n", "postgresql", "", 0, "", "", k.database, true, k.database};
    auto c = build_client_command(pg);
    EXPECT_EQ(c.args, (std::vector<std::string>{"-X", "-w", "-d", k.uri}));
    EXPECT_EQ(c.env.at("PGPASSWORD"), k.password);
    for (const auto& a : c.args) {
      if (*k.password) EXPECT_EQ(a.find(k.password), std::string::npos) << a;
    }
  }
  // A plain database name is no URI: the fields go as they were.
  DbConnection plain{"i", "n", "postgres", "h", 5432, "vk", "pw", "postgres_db", std::nullopt, std::nullopt};
  EXPECT_EQ(build_client_command(plain).args,
            (std::vector<std::string>{"-X", "-w", "-h", "h", "-p", "5432", "-U", "vk", "-d", "postgres_db"}));
}

TEST(DbStatements, RowsOrCountAfterLeadingComments) {
  struct Case {
    DbKind kind;
    const char* sql;
    bool rows;
  };
  const Case cases[] = {
      {DbKind::Postgres, "  select 1", true},
      {DbKind::Postgres, "WITH a AS (SELECT 1) SELECT * FROM a", true},
      {DbKind::Postgres, "-- n\nSELECT 2", true},
      {DbKind::Postgres, "/* a\n b */ select 1", true},
      {DbKind::Postgres, "-- one\n  /* two */ -- three\n with x as (select 1) select 1", true},
      {DbKind::Postgres, "-- only a comment", false},
      {DbKind::Postgres, "UPDATE t SET a = 1", false},
      {DbKind::Postgres, "SHOW search_path", false},
      {DbKind::MySql, "show databases", true},
      {DbKind::MySql, "\t select 1", true},
      {DbKind::MySql, "PRAGMA x", false},
      {DbKind::Sqlite, "pragma table_info(t)", true},
      {DbKind::Sqlite, "SHOW TABLES", false},
      {DbKind::Sqlite, "/* unterminated", false},
  };
  for (const auto& c : cases) EXPECT_EQ(returns_rows(c.kind, c.sql), c.rows) << c.sql;
}

}  // namespace
}  // namespace velkor::test
