/*
 * Keeps the interface's settings, command history and recent workspaces in the shared SQLite
 * database. Each command takes the database lock first and holds it until it returns, so its
 * prepare, bind and step calls are not interleaved with those of other lock holders. Writes
 * without an answer go through run_one; reads, and the one insert that reports a row id, work on
 * the connection themselves. A failed lock, prepare or step is passed on as the command's error.
 */
#include "commands/db_cmd.h"

#include "bridge/command_table.h"

namespace velkor::commands::db {

using velkor::db::ColumnType;
using velkor::db::Statement;

void to_json(Json& j, const CommandHistoryEntry& e) {
  // terminal_id starts as null so that the key is there for entries without a terminal.
  j = Json{{"id", e.id}, {"command", e.command}, {"terminal_id", nullptr}, {"executed_at", e.executed_at}};
  if (e.terminal_id) j["terminal_id"] = *e.terminal_id;
}

void to_json(Json& j, const RecentWorkspace& w) {
  j = Json{{"id", w.id}, {"name", w.name}, {"path", w.path}, {"last_opened", nullptr}, {"pinned", w.pinned}};
  if (w.last_opened) j["last_opened"] = *w.last_opened;
}

namespace {

bool is_text(const Statement& s, int col) { return s.column_type(col) == ColumnType::Text; }
bool is_text_or_null(const Statement& s, int col) {
  auto t = s.column_type(col);
  return t == ColumnType::Text || t == ColumnType::Null;
}
bool is_int(const Statement& s, int col) { return s.column_type(col) == ColumnType::Integer; }
// Only NULL becomes an empty optional. Callers check the column with is_text_or_null first, so
// numbers and blobs do not reach column_text here.
std::optional<std::string> text_or_null(const Statement& s, int col) {
  if (s.column_type(col) == ColumnType::Null) return std::nullopt;
  return s.column_text(col);
}

// Runs one statement that answers nothing.
Result<void> run_one(Db& db, std::string_view sql, auto&& bind) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(sql);
  if (!stmt) return fail(stmt.error());
  // The callers bind views of their own string parameters. Those outlive this call, so the views
  // stay valid until the statement has run.
  bind(*stmt);
  return stmt->run();
}

}  // namespace

Result<std::optional<std::string>> get_setting(Db db, std::string key) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, std::string_view(key));
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // A missing key is an empty optional, not an error, so the caller can tell it from a setting
  // stored as empty text.
  if (!*row) return std::optional<std::string>{};
  // A stored value of another type, NULL included, fails the command, whereas the list queries
  // below merely skip such a row.
  if (!is_text(*stmt, 0)) return fail("Invalid column type at index 0, name \"value\"");
  return std::optional<std::string>(stmt->column_text(0));
}

Result<void> save_setting(Db db, std::string key, std::string value) {
  // With a key already present, REPLACE removes the old row and inserts a new one, so updated_at
  // is written on every save.
  return run_one(db, "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP)",
                 [&](Statement& s) { s.bind(1, std::string_view(key)).bind(2, std::string_view(value)); });
}

Result<void> delete_setting(Db db, std::string key) {
  // Deleting a key that has no row matches nothing and still succeeds.
  return run_one(db, "DELETE FROM settings WHERE key = ?1", [&](Statement& s) { s.bind(1, std::string_view(key)); });
}

Result<std::vector<CommandHistoryEntry>> get_command_history(Db db, std::optional<std::uint32_t> limit) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(
      "SELECT id, command, terminal_id, executed_at FROM command_history ORDER BY executed_at DESC LIMIT ?1");
  if (!stmt) return fail(stmt.error());
  // Without a limit, 100 rows are asked for. Widening to 64 bits keeps a large value positive:
  // 4294967295 stays that number, where a negative LIMIT would mean no limit to SQLite. A limit of
  // 0 gives an empty list.
  stmt->bind(1, static_cast<std::int64_t>(limit.value_or(100)));
  std::vector<CommandHistoryEntry> out;
  for (;;) {
    auto row = stmt->step();
    // An error partway through discards the rows gathered so far; the caller gets the whole list
    // or the error.
    if (!row) return fail(row.error());
    if (!*row) break;
    // A row whose columns are not of the expected kinds is left out; the rest still comes back.
    if (!is_int(*stmt, 0) || !is_text(*stmt, 1) || !is_text_or_null(*stmt, 2) || !is_text(*stmt, 3)) continue;
    // LIMIT has already counted the rows skipped above, so with a limit of 10 and one skipped row
    // at most 9 come back.
    out.push_back({stmt->column_int64(0), stmt->column_text(1), text_or_null(*stmt, 2), stmt->column_text(3)});
  }
  return out;
}

Result<void> add_to_command_history(Db db, std::string command, std::optional<std::string> terminal_id) {
  // id and executed_at are not supplied, so the table itself has to provide them.
  return run_one(db, "INSERT INTO command_history (command, terminal_id) VALUES (?1, ?2)",
                 [&](Statement& s) { s.bind(1, std::string_view(command)).bind(2, terminal_id); });
}

Result<std::vector<RecentWorkspace>> get_recent_workspaces(Db db) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt =
      (*conn)->prepare("SELECT id, name, path, last_opened, pinned FROM workspaces ORDER BY last_opened DESC LIMIT 50");
  if (!stmt) return fail(stmt.error());
  std::vector<RecentWorkspace> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // last_opened may be NULL, and SQLite sorts NULL last in descending order, so such workspaces
    // come after the dated ones and are the first to fall outside the 50.
    if (!is_int(*stmt, 0) || !is_text(*stmt, 1) || !is_text(*stmt, 2) || !is_text_or_null(*stmt, 3) ||
        !is_int(*stmt, 4)) {
      continue;
    }
    // SQLite has no boolean type: pinned is an integer, and anything but 0 counts as true.
    out.push_back({stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2), text_or_null(*stmt, 3),
                   stmt->column_int64(4) != 0});
  }
  return out;
}

Result<std::int64_t> add_recent_workspace(Db db, std::string name, std::string path) {
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->prepare(
      "INSERT OR REPLACE INTO workspaces (name, path, last_opened) VALUES (?1, ?2, CURRENT_TIMESTAMP)");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, std::string_view(name)).bind(2, std::string_view(path));
  if (auto r = stmt->run(); !r) return fail(r.error());
  // The row id belongs to the connection's latest insert, so it is read while the lock is still
  // held; after release another insert could change it.
  return (*conn)->last_insert_rowid();
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  // The key names stand in the order of each function's parameters, with dbState for the database,
  // so a changed signature needs its list changed too.
  t.add<&get_setting>("get_setting", Lane::Sync, keys("dbState", "key"));
  t.add<&save_setting>("save_setting", Lane::Sync, keys("dbState", "key", "value"));
  t.add<&delete_setting>("delete_setting", Lane::Sync, keys("dbState", "key"));
  t.add<&get_command_history>("get_command_history", Lane::Sync, keys("dbState", "limit"));
  t.add<&add_to_command_history>("add_to_command_history", Lane::Sync, keys("dbState", "command", "terminalId"));
  t.add<&get_recent_workspaces>("get_recent_workspaces", Lane::Sync, keys("dbState"));
  t.add<&add_recent_workspace>("add_recent_workspace", Lane::Sync, keys("dbState", "name", "path"));
}

}  // namespace velkor::commands::db
