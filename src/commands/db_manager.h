#pragma once
// The database console: connections recorded by id, and statements run through the databases'
// own command-line clients (psql, mysql, sqlite3, mongosh), one fresh client process per command.
// Nothing stays open between commands. db_manager.cpp holds the registry, the command lines and
// the commands; db_manager_query.cpp runs a statement and reads what the client printed.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/json_text.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::commands::db_manager {

// One recorded connection, with the argument names of `db_connect`.
struct DbConnection {
  std::string id;
  std::string name;
  // Matched byte for byte: "postgres", "postgresql", "mysql", "mariadb", "sqlite", "mongodb".
  std::string db_type;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  // For SQLite the database file; in connection-string mode the whole string as well.
  std::string database;
  std::optional<bool> use_connection_string;
  std::optional<std::string> connection_string;
};

// How long a client may take, and how much it may print. Shortened by tests.
struct ClientLimits {
  // From the start of the client to its end; then its process group is stopped.
  std::chrono::milliseconds overall{300'000};
  // Bytes of one stream; more than this stops the client.
  std::size_t max_stream = std::size_t{256} << 20;
};

// The recorded connections, in memory only.
class DbManagerState {
 public:
  explicit DbManagerState(ClientLimits limits = {}) : limits_(limits) {}
  Result<void> insert(DbConnection c);
  Result<void> remove(const std::string& id);
  // A copy of the record, so that no lock is held while a client runs; none when absent.
  Result<std::optional<DbConnection>> find(const std::string& id);
  const ClientLimits& limits() const { return limits_; }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, DbConnection> conns_;
  bool poisoned_ = false;
  ClientLimits limits_;
};

enum class DbKind { Postgres, MySql, Sqlite, Mongo, Unsupported };
DbKind kind_of(std::string_view db_type);

// A client's command line: no shell, the application's environment with `env` set over it.
// The secrets (PGPASSWORD, MYSQL_PWD, the MongoDB URI) travel only in `env`, never on argv.
struct ClientCommand {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// Where mongosh is: `which` in a login zsh, then a login bash (each with no input and 5 s to
// answer), then the usual install places, else the bare name for the PATH lookup.
std::string find_mongosh();
// The URI a MongoDB connection names, user name and password percent-encoded.
std::string mongo_uri(const DbConnection& c);
// The record `db_query` runs on: MongoDB's `database` argument, when it names another database,
// either replaces the database or is put into the connection string.
DbConnection with_database_override(DbConnection c, const std::optional<std::string>& database);
// `read_only`: SQLite opens the file without creating it (connection tests, listings).
ClientCommand build_client_command(const DbConnection& c, bool read_only = false);

// A PostgreSQL URI without its password (from the user part or a "password=" parameter), and
// that password; any other text comes back whole with no password.
struct PostgresUri {
  std::string uri;
  std::string password;
};
PostgresUri split_postgres_uri(std::string_view uri);

struct ColumnInfo {
  std::string name;
  std::string col_type;
  bool nullable = false;
  bool primary_key = false;
};
void to_json(Json& j, const ColumnInfo& c);

struct TableInfo {
  std::string name;
  std::vector<ColumnInfo> schema;
};
void to_json(Json& j, const TableInfo& t);

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::uint64_t row_count = 0;
  std::optional<std::string> error;
};
void to_json(Json& j, const QueryResult& r);
// A large answer's cells are moved into the JSON, not copied.
void to_json(Json& j, QueryResult&& r);
// The JSON text of `r`, the bytes its tree (to_json) is written as, without building the tree.
bridge::JsonText query_text(const QueryResult& r);
// The JSON text of the QueryResult that CSV output (a header record, then rows) reads as, written
// straight from the CSV, cell by cell: the bytes of query_text(table of parse_csv(csv)).
bridge::JsonText csv_query_text(std::string_view csv);

// Runs one statement through the connection's client. Failures: the client could not be started,
// an unsupported type, the time-out, too much output; a client that runs and fails is a result
// with its `error`.
Result<QueryResult> exec_query(const DbConnection& c, const std::string& statement, const ClientLimits& limits = {},
                               bool read_only = false);
// exec_query as the answer's JSON text: rows in CSV (PostgreSQL, SQLite) go from the client's
// output to the text with no QueryResult between (docs/DESIGN.md, "The database console").
Result<bridge::JsonText> exec_query_text(const DbConnection& c, const std::string& statement,
                                         const ClientLimits& limits = {});

// The MongoDB shell script a statement runs as, before the connection line is put in front.
std::string mongo_script(const std::string& statement);
// Whether a SQL statement returns rows, after leading comments ("-- ..." and "/* ... */").
bool returns_rows(DbKind kind, std::string_view statement);
// What mongosh printed, read as a table.
QueryResult parse_mongo_output(std::string_view out);

// Every text that reaches a client's command line or environment (host, user, password, database,
// connection string, statement) is a LineArg: a NUL in it is refused, never cut.
Result<std::string> db_connect(bridge::State<DbManagerState> state, std::string id, std::string name,
                               std::string db_type, bridge::LineArg host, std::uint16_t port, bridge::LineArg username,
                               bridge::LineArg password, bridge::LineArg database,
                               std::optional<bool> use_connection_string,
                               std::optional<bridge::LineArg> connection_string);
Result<void> db_disconnect(bridge::State<DbManagerState> state, std::string conn_id);
Result<std::string> db_test_connection(bridge::State<DbManagerState> state, std::string db_type, bridge::LineArg host,
                                       std::uint16_t port, bridge::LineArg username, bridge::LineArg password,
                                       bridge::LineArg database);
Result<std::vector<std::string>> db_get_databases(bridge::State<DbManagerState> state, std::string conn_id);
Result<std::vector<TableInfo>> db_get_tables(bridge::State<DbManagerState> state, std::string conn_id,
                                             std::optional<bridge::LineArg> database);
Result<bridge::JsonText> db_query(bridge::State<DbManagerState> state, std::string conn_id, bridge::LineArg query,
                                  std::optional<bridge::LineArg> database);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::db_manager
