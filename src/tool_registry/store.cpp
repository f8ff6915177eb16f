// The overrides in the application database: one row per name, so that a change writes what it
// changes, and the setting of older versions read into the rows whenever it was written.
#include <cstdio>
#include <filesystem>

#include "db/db.h"
#include "tool_registry/tool_registry.h"

namespace velkor::tool_registry {

namespace {

constexpr std::string_view kSettingKey = "agentToolRegistry";

// Rolls back a transaction that did not reach its COMMIT.
class Transaction {
 public:
  explicit Transaction(db::Connection& conn) : conn_(conn) {}
  ~Transaction() {
    if (open_) (void)conn_.exec("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Result<void> begin() {
    // IMMEDIATE: the write lock is taken at once, so the mark read inside is the one written.
    auto r = conn_.exec("BEGIN IMMEDIATE");
    if (r) open_ = true;
    return r;
  }
  Result<void> commit() {
    auto r = conn_.exec("COMMIT");
    if (r) open_ = false;
    return r;
  }

 private:
  db::Connection& conn_;
  bool open_ = false;
};

// The setting's overrides: none for a missing, blank or unreadable text, as older versions read it.
Result<Overrides> setting_overrides(db::Connection& conn) {
  auto st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, kSettingKey);
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row || st->column_type(0) != db::ColumnType::Text) return Overrides{};
  return overrides_from_text(st->column_text(0)).value_or(Overrides{});
}

Result<bool> setting_marked(db::Connection& conn) {
  auto marked = conn.query_value<std::int64_t>("SELECT setting_written FROM tool_registry_state WHERE id = ?1", 1);
  if (!marked) return fail(std::move(marked.error()));
  return *marked != 0;
}

Result<void> put_name(db::Connection& conn, const StoredName& n) {
  auto st =
      conn.prepare("INSERT OR REPLACE INTO tool_registry_names (kind, agent, raw, canonical) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, std::string_view(n.kind))
      .bind(2, std::string_view(n.agent))
      .bind(3, std::string_view(n.raw))
      .bind(4, std::string_view(n.canonical));
  return st->run();
}

// The setting read into the rows in place of what they held, and the mark taken off, at once.
Result<void> take_setting(db::Connection& conn) {
  Transaction tx(conn);
  if (auto r = tx.begin(); !r) return r;
  auto marked = setting_marked(conn);
  if (!marked) return fail(std::move(marked.error()));
  if (!*marked) return tx.commit();
  auto overrides = setting_overrides(conn);
  if (!overrides) return fail(std::move(overrides.error()));
  if (auto r = conn.exec("DELETE FROM tool_registry_names"); !r) return r;
  for (const auto& n : stored_names(*overrides)) {
    if (auto r = put_name(conn, n); !r) return r;
  }
  if (auto r = conn.exec("UPDATE tool_registry_state SET setting_written = 0"); !r) return r;
  return tx.commit();
}

// The rows in the order they were written, which is the ignored names' order.
Result<Overrides> read_rows(db::Connection& conn) {
  auto st = conn.prepare("SELECT kind, agent, raw, canonical FROM tool_registry_names ORDER BY rowid");
  if (!st) return fail(std::move(st.error()));
  std::vector<StoredName> names;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    bool texts = true;
    for (int col = 0; col < 4; ++col) texts = texts && st->column_type(col) == db::ColumnType::Text;
    if (!texts) continue;
    names.push_back(StoredName{st->column_text(0), st->column_text(1), st->column_text(2), st->column_text(3)});
  }
  return overrides_from_names(names);
}

bool has_store(db::Connection& conn) {
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                          std::string_view("tool_registry_state"));
  return n && *n == 1;
}

}  // namespace

Result<Overrides> read_store(db::Connection& conn) {
  // A file that could not take the tables (read only) keeps the overrides in its setting.
  if (!has_store(conn)) return setting_overrides(conn);
  if (auto r = take_setting(conn); !r) return fail(std::move(r.error()));
  return read_rows(conn);
}

Result<std::optional<Overrides>> read_store_if_marked(db::Connection& conn) {
  if (!has_store(conn)) return std::optional<Overrides>{};
  auto marked = setting_marked(conn);
  if (!marked) return fail(std::move(marked.error()));
  if (!*marked) return std::optional<Overrides>{};
  auto read = read_store(conn);
  if (!read) return fail(std::move(read.error()));
  return std::optional<Overrides>(std::move(*read));
}

Result<void> write_change(db::Connection& conn, const OverridesChange& change) {
  if (change.removed.empty() && change.put.empty()) return {};
  Transaction tx(conn);
  if (auto r = tx.begin(); !r) return r;
  for (const auto& n : change.removed) {
    auto st = conn.prepare("DELETE FROM tool_registry_names WHERE kind = ?1 AND agent = ?2 AND raw = ?3");
    if (!st) return fail(std::move(st.error()));
    st->bind(1, std::string_view(n.kind)).bind(2, std::string_view(n.agent)).bind(3, std::string_view(n.raw));
    if (auto r = st->run(); !r) return r;
  }
  for (const auto& n : change.put) {
    if (auto r = put_name(conn, n); !r) return r;
  }
  return tx.commit();
}

namespace {

// The process's database file, when there is one.
std::optional<std::filesystem::path> app_database_file() {
  auto folder = db::database_folder();
  if (!folder) return std::nullopt;
  auto file = *folder / db::kFileName;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  return file;
}

}  // namespace

Result<Overrides> read_app_store() {
  auto file = app_database_file();
  if (!file) return fail("app database path is not initialised yet");
  auto conn = db::Connection::open_shared(*file);
  if (!conn) return fail(std::move(conn.error()));
  return read_store(*conn);
}

void refresh_from_app_store() {
  auto file = app_database_file();
  if (!file) return;
  auto conn = db::Connection::open_shared(*file);
  Result<std::optional<Overrides>> read =
      conn ? read_store_if_marked(*conn) : Result<std::optional<Overrides>>(fail(std::move(conn.error())));
  if (!read) {
    std::fprintf(stderr, "tool registry: cannot read the stored names: %s\n", read.error().c_str());
    return;
  }
  if (*read) apply_overrides(std::move(**read));
}

}  // namespace velkor::tool_registry
