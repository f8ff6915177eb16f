// The settings database against real files: schema, upgrades of older files, slugs, the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/db.h"
#include "support/temp_dir.h"

namespace velkor::db {
namespace {

// Opens the settings store in a fresh folder, over hand-built older files and in memory, and
// compares the schema, rows and slugs it finds with literal values. The helpers turn a query into
// a vector of strings, so one EXPECT_EQ covers a whole result and its order. The upgrade tests
// first write a file through Connection::open_shared in an inner scope, so that this connection is
// gone before init_database_at opens the same file. The slug tests fill ssh_connections
// themselves, and the last test checks what DatabaseState answers after a lock holder threw.
std::vector<std::string> column_names(Connection& c, const std::string& table) {
  auto s = c.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  s->bind(1, std::string_view(table));
  std::vector<std::string> out;
  while (s->step().value()) out.push_back(s->column_text(0));
  return out;
}

// Reads the first column only. A NULL comes back as "<null>", which keeps it apart from an empty
// string in the comparisons.
std::vector<std::string> strings(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.has_value()) << s.error();
  std::vector<std::string> out;
  while (s->step().value()) out.push_back(s->column_type(0) == ColumnType::Null ? "<null>" : s->column_text(0));
  return out;
}

// SQLite keeps the text of each CREATE statement and rewrites it when a column is added, so
// comparing two dumps shows a changed table or index. Sorting by name makes the dump independent
// of the order of creation.
std::string schema_dump(Connection& c) {
  std::string all;
  for (auto& s : strings(c, "SELECT sql FROM sqlite_master ORDER BY name")) all += s + "\n";
  return all;
}

TEST(Database, FreshFolderGetsEveryTableAndColumn) {
  test::TempDir tmp;
  // None of the three nested folders exists yet, so the file check below passes only if the init
  // creates the whole path.
  auto folder = tmp / "a/b/Velkor";
  auto conn = init_database_at(folder);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(std::filesystem::exists(folder / "velkor.db"));
  // The filter drops SQLite's own tables, such as sqlite_sequence, which appears as soon as a
  // table uses AUTOINCREMENT.
  EXPECT_EQ(
      strings(*conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"command_history", "ftp_connections", "remote_git_repos", "settings", "ssh_connections",
                                "ssh_host_keys", "tool_registry_names", "tool_registry_state", "workspaces"}));
  // In a new file unique_id stands third, while an upgraded file has it near the end. Statements
  // on this table must therefore name their columns and not count on positions.
  EXPECT_EQ(column_names(*conn, "ssh_connections"),
            (std::vector<std::string>{"id", "name", "unique_id", "host", "port", "username", "auth_type", "key_path",
                                      "passphrase", "mcp_enabled", "last_connected", "created_at", "default_path"}));
  EXPECT_EQ(column_names(*conn, "workspaces"),
            (std::vector<std::string>{"id", "name", "path", "last_opened", "pinned", "created_at"}));
  EXPECT_EQ(column_names(*conn, "ssh_host_keys"),
            (std::vector<std::string>{"host", "port", "key_type", "fingerprint", "public_key", "first_seen"}));
  EXPECT_EQ(column_names(*conn, "command_history"),
            (std::vector<std::string>{"id", "command", "terminal_id", "executed_at"}));
  EXPECT_EQ(column_names(*conn, "settings"), (std::vector<std::string>{"key", "value", "updated_at"}));
  EXPECT_EQ(column_names(*conn, "tool_registry_names"),
            (std::vector<std::string>{"kind", "agent", "raw", "canonical"}));
  // A new store starts marked, so that an older version's registry setting is read into it once.
  EXPECT_EQ(strings(*conn, "SELECT setting_written FROM tool_registry_state"), (std::vector<std::string>{"1"}));
  // Foreign keys stay off: the cascade is part of the stored schema only.
  EXPECT_EQ(strings(*conn, "PRAGMA foreign_keys"), (std::vector<std::string>{"0"}));
}

TEST(Database, SecondStartChangesNothing) {
  test::TempDir tmp;
  std::string before;
  {
    auto conn = init_database_at(tmp.path());
    ASSERT_TRUE(conn);
    // The row already has a unique_id, so the second start must leave it alone and not derive a
    // new one.
    ASSERT_TRUE(
        conn->exec("INSERT INTO ssh_connections (name, unique_id, host, username) VALUES ('a', 'a', 'h', 'u')"));
    before = schema_dump(*conn) + strings(*conn, "SELECT unique_id FROM ssh_connections")[0];
  }
  auto again = init_database_at(tmp.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(schema_dump(*again) + strings(*again, "SELECT unique_id FROM ssh_connections")[0], before);
}

TEST(Database, OlderFileGainsColumnsInUpgradeOrderAndSlugs) {
  test::TempDir tmp;
  {
    auto old = Connection::open_shared(tmp / "velkor.db");
    ASSERT_TRUE(old);
    // This table lacks passphrase, default_path, unique_id and mcp_enabled, and workspaces lacks
    // pinned. The rows are there to show what the added columns hold for data that existed before
    // them.
    ASSERT_TRUE(old->exec(R"sql(
      CREATE TABLE ssh_connections (
        id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, host TEXT NOT NULL, port INTEGER DEFAULT 22,
        username TEXT NOT NULL, auth_type TEXT NOT NULL DEFAULT 'password', key_path TEXT,
        last_connected DATETIME, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
      CREATE TABLE workspaces (
        id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
        last_opened DATETIME, created_at DATETIME DEFAULT CURRENT_TIMESTAMP);
      INSERT INTO ssh_connections (name, host, username) VALUES ('Prod Server', 'h1', 'u');
      INSERT INTO ssh_connections (name, host, username) VALUES ('prod-server', 'h2', 'u');
      INSERT INTO ssh_connections (name, host, username) VALUES ('', 'h3', 'u');
      INSERT INTO workspaces (name, path) VALUES ('w', '/w');
    )sql"));
  }
  auto conn = init_database_at(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  // SQLite appends an added column at the end, so the last four names record the order in which
  // the upgrade steps ran. Swapping two steps would fail here.
  EXPECT_EQ(
      column_names(*conn, "ssh_connections"),
      (std::vector<std::string>{"id", "name", "host", "port", "username", "auth_type", "key_path", "last_connected",
                                "created_at", "passphrase", "default_path", "unique_id", "mcp_enabled"}));
  EXPECT_EQ(column_names(*conn, "workspaces").back(), "pinned");
  // Slugs are given by rising id: "Prod Server" takes prod-server, the second row has the same
  // slug and gets -1, and the empty name falls back to host. Joining with || gives NULL if one
  // part is NULL, so a column left without its default would show as "<null>".
  EXPECT_EQ(
      strings(*conn, "SELECT unique_id || '|' || default_path || '|' || mcp_enabled FROM ssh_connections ORDER BY id"),
      (std::vector<std::string>{"prod-server|/|1", "prod-server-1|/|1", "host|/|1"}));
  EXPECT_EQ(strings(*conn, "SELECT pinned FROM workspaces"), (std::vector<std::string>{"0"}));
}

// What EXPLAIN QUERY PLAN says of a statement, one detail line per step.
std::vector<std::string> query_plan(Connection& c, const std::string& sql) {
  // With this prefix SQLite describes the plan and does not run the statement, so ?1 may stay
  // unbound. The description is the fourth column, hence index 3 below.
  auto s = c.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(s.has_value()) << s.error();
  std::vector<std::string> out;
  if (!s) return out;
  while (s->step().value()) out.push_back(s->column_text(3));
  return out;
}

TEST(Database, OlderHistoryGainsItsIndexAndKeepsItsRows) {
  // The statement of get_command_history: newest first, with a limit.
  const std::string newest_first =
      "SELECT id, command, terminal_id, executed_at FROM command_history ORDER BY executed_at DESC LIMIT ?1";
  // Each nullable column goes through ifnull, since one NULL would turn the whole joined line into
  // NULL and hide a change in the other columns.
  const std::string all_rows =
      "SELECT id || '|' || command || '|' || ifnull(terminal_id, '<null>') || '|' || ifnull(executed_at, '<null>') "
      "FROM command_history ORDER BY id";
  test::TempDir tmp;
  std::vector<std::string> before;
  {
    // A file as earlier versions left it: the history table and no index on it.
    auto old = Connection::open_shared(tmp / "velkor.db");
    ASSERT_TRUE(old);
    // The recursive query makes 500 rows, the one without a time makes 501, and deleting id 7
    // leaves 500 with a gap that would expose renumbering. As 37 and 500 share no factor, the
    // times are 500 distinct seconds in scrambled order: row 1 gets 37 and row 14 gets 518 % 500 =
    // 18. Reading by id therefore cannot pass for reading by time.
    ASSERT_TRUE(old->exec(R"sql(
      CREATE TABLE command_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT NOT NULL, terminal_id TEXT,
        executed_at DATETIME DEFAULT CURRENT_TIMESTAMP);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
        INSERT INTO command_history (command, terminal_id, executed_at)
        SELECT 'cmd ' || i, CASE WHEN i % 3 = 0 THEN NULL ELSE 't-' || (i % 5) END,
               datetime('2024-01-01', '+' || ((i * 37) % 500) || ' seconds') FROM n;
      INSERT INTO command_history (command, executed_at) VALUES ('no time', NULL);
      DELETE FROM command_history WHERE id = 7;
    )sql"));
    EXPECT_EQ(strings(*old, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'command_history'"),
              (std::vector<std::string>{"0"}));
    // Without the index the read sorts the whole table: the plan below tells the two apart.
    EXPECT_EQ(query_plan(*old, newest_first),
              (std::vector<std::string>{"SCAN command_history", "USE TEMP B-TREE FOR ORDER BY"}));
    before = strings(*old, all_rows);
    ASSERT_EQ(before.size(), 500u);
  }
  // The first pass has to add the index to the old file, the second meets a file that already has
  // it. Both must end in the same state.
  for (int open = 1; open <= 2; ++open) {
    SCOPED_TRACE("open " + std::to_string(open));
    auto conn = init_database_at(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(strings(*conn,
                      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'command_history' "
                      "AND name NOT LIKE 'sqlite_%'"),
              (std::vector<std::string>{"idx_command_history_executed_at"}));
    EXPECT_EQ(strings(*conn, "SELECT name FROM pragma_index_info('idx_command_history_executed_at')"),
              (std::vector<std::string>{"executed_at"}));
    EXPECT_EQ(strings(*conn, all_rows), before);
    // The sorting step is gone from the plan: the index already delivers the rows by time, so the
    // limit can stop the scan early.
    EXPECT_EQ(query_plan(*conn, newest_first),
              (std::vector<std::string>{"SCAN command_history USING INDEX idx_command_history_executed_at"}));
    // Read through the index, the order is still newest first, with the row without a time last.
    auto newest = strings(*conn, "SELECT ifnull(executed_at, '<null>') FROM command_history ORDER BY executed_at DESC");
    // The last element is left out because "<null>" compares greater than text starting with a
    // digit and would break the descending order. SQLite ranks NULL below every other value, which
    // puts that row last under DESC.
    EXPECT_TRUE(std::is_sorted(newest.begin(), newest.end() - 1, std::greater<>()));
    EXPECT_EQ(newest.back(), "<null>");
  }
}

TEST(Database, HistoryIndexThatCannotBeMadeDoesNotStopTheStart) {
  test::TempDir tmp;
  {
    // The index's name is taken by a table, so creating the index fails on every open.
    auto old = Connection::open_shared(tmp / "velkor.db");
    ASSERT_TRUE(old);
    // Tables and indexes share one set of names in SQLite, so this table blocks the index without
    // touching command_history.
    ASSERT_TRUE(old->exec("CREATE TABLE idx_command_history_executed_at (x);"));
  }
  auto conn = init_database_at(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  // An open that merely succeeds is not enough: the history must still take rows and answer its
  // ordered query, only without the index.
  ASSERT_TRUE(conn->exec("INSERT INTO command_history (command) VALUES ('ls')"));
  EXPECT_EQ(strings(*conn, "SELECT command FROM command_history ORDER BY executed_at DESC LIMIT 100"),
            (std::vector<std::string>{"ls"}));
}

TEST(Database, UnopenableFolderIsAnError) {
  test::TempDir tmp;
  // A regular file holds the folder's name, so no velkor.db can be opened beneath it.
  test::write_file(tmp / "Velkor", "a file where the folder should be");
  auto conn = init_database_at(tmp / "Velkor");
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().find("unable to open database file"), std::string::npos) << conn.error();
}

TEST(Database, MemoryDatabaseHasTheSchema) {
  auto conn = open_memory_database();
  ASSERT_TRUE(conn) << conn.error();
  // Nine is the number of tables listed by name in the fresh-folder test; a new table has to be
  // added in both places.
  EXPECT_EQ(strings(*conn, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"),
            (std::vector<std::string>{"9"}));
}

TEST(UniqueId, SlugsOfNames) {
  // Letters are lower-cased, each run of other characters becomes one hyphen, and hyphens at the
  // ends are dropped: "a--b..c" gives a-b-c, and "***" leaves nothing and so becomes host. "ΣΑΣ"
  // ends in a plain σ, so the mapping does not look at a letter's place in the word. The literal
  // with \xFF is split because the b after it would be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Ünïcode__Box!! ", "ünïcode-box"},
      {"***", "host"},
      {"", "host"},
      {"日本サーバ", "日本サーバ"},
      {"Prod Server", "prod-server"},
      {"a--b..c", "a-b-c"},
      {"İstanbul", "i\xCC\x87stanbul"},  // full lower-case mapping: two characters
      {"ΣΑΣ", "σασ"},
      {"x² Ⅻ", "x²-ⅻ"},  // numbers of every kind count as alphanumeric
      {"bad\xFF"
       "byte",
       "bad-byte"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(slugify(name), want) << name;
}

TEST(UniqueId, SuffixesAndSelfExclusion) {
  auto conn = open_memory_database();
  ASSERT_TRUE(conn);
  // Stores a row under the given slug and returns its rowid, which the self-exclusion check below
  // passes back in.
  auto add = [&](const std::string& uid) {
    auto s = conn->prepare("INSERT INTO ssh_connections (name, unique_id, host, username) VALUES ('n', ?1, 'h', 'u')");
    s->bind(1, std::string_view(uid));
    EXPECT_TRUE(s->run());
    return conn->last_insert_rowid();
  };
  EXPECT_EQ(make_unique_id(*conn, "Web", std::nullopt).value(), "web");
  auto first = add("web");
  EXPECT_EQ(make_unique_id(*conn, "Web", std::nullopt).value(), "web-1");
  add("web-1");
  // The slug web and the suffix 1 are both taken by now, so the next free number is 2. The
  // upper-case name reaches the same slug first.
  EXPECT_EQ(make_unique_id(*conn, "WEB", std::nullopt).value(), "web-2");
  // A row does not collide with itself.
  EXPECT_EQ(make_unique_id(*conn, "web", first).value(), "web");
  // Without the table the lookup fails, and that error must come out; taking it for "no match"
  // would hand out a slug nobody checked.
  ASSERT_TRUE(conn->exec("DROP TABLE ssh_connections"));
  EXPECT_EQ(make_unique_id(*conn, "web", std::nullopt).error(), "no such table: ssh_connections");
}

TEST(DatabaseStateLock, AFailedHolderPoisonsTheLock) {
  DatabaseState state(open_memory_database().value());
  // The returned guard is a temporary that dies at the end of this statement, so the lock is free
  // again when the try block takes it.
  ASSERT_TRUE(state.lock());
  try {
    auto g = state.lock();
    // Unwinding destroys g before the catch block is entered, so the lock is given up by a holder
    // that failed. Later callers get an error, not a guard over state that may be half changed.
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  auto again = state.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velkor::db
