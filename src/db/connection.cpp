/*
 * Wraps SQLite's C handles in owning types whose failures come back as Result instead of
 * exceptions. A Connection opens the database and prepares Statements; a Statement is bound,
 * stepped, read by column, then reset or dropped. DatabaseState shares one Connection between
 * threads through a Guard that holds the mutex for its lifetime. Code that touches the shared
 * connection must do so while its Guard lives.
 */
#include <sqlite3.h>

#include <exception>

#include "db/db.h"

namespace velkor::db {

namespace {
constexpr int kBusyTimeoutMs = 5000;
constexpr int kSharedFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}  // namespace

Connection::~Connection() {
  // With statements still unfinalized, close_v2 defers the real close until the last of them is
  // finalized, so destruction order cannot free the database under a Statement.
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Result<Connection> Connection::open(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message lives in that
    // handle, so it is copied before the close.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return fail(msg);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  Connection c;
  c.db_ = db;
  return c;
}

Result<Connection> Connection::open_shared(const std::filesystem::path& path) {
  return open(path.string(), kSharedFlags);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  return open(path.string(), SQLITE_OPEN_READONLY);
}

Result<Connection> Connection::open_in_memory() { return open(":memory:", kSharedFlags); }

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // On failure the statements before the failing one keep their effect unless the batch opened a
    // transaction. SQLite allocates `err`, hence sqlite3_free, which accepts null.
    std::string msg = err ? err : error_message();
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    return fail(error_message());
  }
  return Statement(s, db_);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes(db_); }

void Connection::set_busy_timeout(std::chrono::milliseconds wait) {
  // Replaces the 5000 ms set at opening; zero or less turns waiting off.
  if (db_) sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
}

std::string Connection::error_message() const { return db_ ? sqlite3_errmsg(db_) : "no database connection"; }

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
void note(std::optional<std::string>& slot, int rc, sqlite3* db) {
  // Keeps the first failure only, so chained binds need no checks: step() reports it without
  // running the statement.
  if (rc != SQLITE_OK && !slot) slot = sqlite3_errmsg(db);
}
}  // namespace

Statement& Statement::bind(int pos, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  note(bind_error_, sqlite3_bind_text64(stmt_, pos, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), db_);
  return *this;
}

Statement& Statement::bind(int pos, std::int64_t value) {
  note(bind_error_, sqlite3_bind_int64(stmt_, pos, value), db_);
  return *this;
}

Statement& Statement::bind_null(int pos) {
  note(bind_error_, sqlite3_bind_null(stmt_, pos), db_);
  return *this;
}

Statement& Statement::bind(int pos, const std::optional<std::string>& text) {
  return text ? bind(pos, std::string_view(*text)) : bind_null(pos);
}

Result<bool> Statement::step() {
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

Statement& Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset leaves the old bindings in place; clearing them turns any parameter not bound
  // again into NULL.
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
  return *this;
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  // Asked after column_text, so it counts the bytes of the UTF-8 form. NULL also reads as an empty
  // string; column_type() tells the two apart, and must be asked before this conversion.
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

DatabaseState::Guard::Guard(DatabaseState* s, std::unique_lock<std::mutex> l)
    : state_(s), lock_(std::move(l)), exceptions_(std::uncaught_exceptions()) {}

DatabaseState::Guard::~Guard() {
  // Leaving by an exception means the holder failed halfway: later users are told so.
  if (state_ && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
}

Result<DatabaseState::Guard> DatabaseState::lock() {
  std::unique_lock l(mu_);
  // Read under the mutex. Once set, the flag stays, and each later call fails.
  if (poisoned_) return fail(kPoisonedLock);
  return Guard(this, std::move(l));
}

}  // namespace velkor::db
