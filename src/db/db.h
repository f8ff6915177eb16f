#pragma once
// The settings database: one SQLite file in the application folder with the user's settings,
// saved connections, command history, recent workspaces and known host keys.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "bridge/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velkor::db {

inline constexpr const char* kFileName = "velkor.db";

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The shared connection: read-write, created when missing, URI names allowed, no mutex of
  // its own (its owner serialises use). Busy time-out 5 s, extended result codes.
  static Result<Connection> open_shared(const std::filesystem::path& path);
  static Result<Connection> open_read_only(const std::filesystem::path& path);
  static Result<Connection> open_in_memory();

  // Runs a batch of statements.
  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  // The rows the last INSERT, UPDATE or DELETE of this connection changed.
  std::int64_t changes() const;
  std::string error_message() const;
  // How long a statement waits for another connection's lock before it fails as busy.
  void set_busy_timeout(std::chrono::milliseconds wait);

  // Column 0 of the first row of `sql`, its parameters bound to ?1, ?2, ... in order: the one
  // way a reader asks a store for a single value. T is std::int64_t (an integer column),
  // double (an integer or a float), std::string (a text) or std::optional<std::string> (a text or
  // NULL); another column type fails, and so does a query that yields no row.
  template <class T, class... P>
  Result<T> query_value(std::string_view sql, const P&... params);

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  static Result<Connection> open(const std::string& name, int flags);
  sqlite3* db_ = nullptr;
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Positions count from 1, as in ?1.
  Statement& bind(int pos, std::string_view text);
  Statement& bind(int pos, std::int64_t value);
  Statement& bind_null(int pos);
  Statement& bind(int pos, const std::optional<std::string>& text);

  // true: a row is ready; false: done.
  Result<bool> step();
  // Runs the statement to completion.
  Result<void> run();

  // Ready to run again with new bindings: one statement serves a lookup per row of a listing.
  Statement& reset();

  ColumnType column_type(int col) const;
  std::int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  std::optional<std::string> bind_error_;
};

namespace detail {
template <class T>
Result<T> column_as(const Statement& st) {
  const ColumnType type = st.column_type(0);
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (type == ColumnType::Integer) return st.column_int64(0);
  } else if constexpr (std::is_same_v<T, double>) {
    if (type == ColumnType::Integer || type == ColumnType::Float) return st.column_double(0);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (type == ColumnType::Text) return st.column_text(0);
  } else {
    static_assert(std::is_same_v<T, std::optional<std::string>>, "query_value reads an integer, a float or a text");
    if (type == ColumnType::Null) return T{};
    if (type == ColumnType::Text) return T{st.column_text(0)};
  }
  return fail("Invalid column type at index 0");
}
}  // namespace detail

template <class T, class... P>
Result<T> Connection::query_value(std::string_view sql, const P&... params) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  int pos = 0;
  (
      [&] {
        ++pos;
        if constexpr (std::is_integral_v<P>) {
          st->bind(pos, static_cast<std::int64_t>(params));
        } else {
          st->bind(pos, std::string_view(params));
        }
      }(),
      ...);
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("Query returned no rows");
  return detail::column_as<T>(*st);
}

// Opens (creating when needed) "velkor.db" in `folder`, creates the tables and brings older
// files up to date. The first folder a process passes here becomes the database folder that
// read_setting() looks in.
Result<Connection> init_database_at(const std::filesystem::path& folder);

// The tables and upgrades of init_database_at() on an open connection.
Result<void> apply_schema(Connection& conn);

// A private in-memory database with the full schema, for tests and benchmarks that need no file.
// (Start-up's fallback for a file that cannot be opened is a bare in-memory connection.)
Result<Connection> open_memory_database();

// The folder set by the first init_database_at() of the process, if any.
std::optional<std::filesystem::path> database_folder();

// Reads one setting through a read-only connection of its own: no lock, no shared connection.
Result<std::optional<std::string>> read_setting(std::string_view key);
Result<std::optional<std::string>> read_setting_in(const std::filesystem::path& folder, std::string_view key);

// The slug of a saved connection's name, made unique among ssh_connections.unique_id.
Result<std::string> make_unique_id(Connection& conn, std::string_view name, std::optional<std::int64_t> exclude_id);
// The slug alone: letters and digits of any script in lower case, other runs as one "-".
std::string slugify(std::string_view name);

// The one shared connection, behind a lock. A holder that fails by an exception poisons it.
class DatabaseState {
 public:
  explicit DatabaseState(Connection conn) : conn_(std::move(conn)) {}

  class Guard {
   public:
    Guard(Guard&& o) noexcept : state_(o.state_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {
      o.state_ = nullptr;
    }
    ~Guard();
    Connection& operator*() const { return state_->conn_; }
    Connection* operator->() const { return &state_->conn_; }

   private:
    friend class DatabaseState;
    Guard(DatabaseState* s, std::unique_lock<std::mutex> l);
    DatabaseState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Exclusive use of the connection, or "poisoned lock: another task failed inside".
  Result<Guard> lock();

 private:
  std::mutex mu_;
  Connection conn_;
  bool poisoned_ = false;
};

}  // namespace velkor::db
