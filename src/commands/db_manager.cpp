#include "commands/db_manager.h"
#include "commands/db_manager_client.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::commands::db_manager {

namespace {

namespace process = platform::process;
using namespace std::chrono_literals;

constexpr std::string_view kUnsupported =
    "Unsupported database type. Only PostgreSQL, MySQL, MariaDB, MongoDB, and SQLite are supported.";

std::string unsupported_named(std::string_view db_type) {
  return fmt::format(
      "Unsupported database type: {}. Only PostgreSQL, MySQL, MariaDB, MongoDB, and SQLite are supported.", db_type);
}

// Bytes kept of what a login shell prints for `which`: a path, or a little noise from the user's
// start-up files.
constexpr std::size_t kWhichOutputCap = 64 * 1024;
constexpr auto kWhichTimeout = 5s;
// psql and mysql give up on a server that does not answer within this many seconds, well inside
// the overall limit.
constexpr std::string_view kConnectTimeoutSeconds = "15";

std::string lock_error() { return std::string("Lock error: ") + kPoisonedLock; }

// The whole shell line is fixed: nothing of the user's reaches it.
std::optional<std::string> mongosh_from_login_shell(const std::string& shell) {
  process::Options o;
  o.timeout = kWhichTimeout;
  o.max_out = kWhichOutputCap;
  o.max_err = kWhichOutputCap;
  auto r = process::run(shell, {"-l", "-c", "which mongosh 2>/dev/null"}, o);
  if (!r || !r->success() || r->timed_out) return std::nullopt;
  std::string path(text::trim(platform::utf8_lossy(r->out)));
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return std::nullopt;
  return path;
}

// A value quoted for a statement inside single quotes, each quote doubled.
std::string sql_quoted_inside(std::string_view v) {
  std::string out;
  for (char c : v) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

// A MySQL identifier in backticks, each backtick doubled.
std::string mysql_identifier(std::string_view v) {
  std::string out = "`";
  for (char c : v) {
    out.push_back(c);
    if (c == '`') out.push_back('`');
  }
  out.push_back('`');
  return out;
}

// The inside of a single-quoted JavaScript string.
std::string js_quoted_inside(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool is_excluded_database(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kSystem{"sys",
                                                            "mysql",
                                                            "admin",
                                                            "local",
                                                            "config",
                                                            "postgres",
                                                            "template0",
                                                            "template1",
                                                            "information_schema",
                                                            "performance_schema"};
  return std::find(kSystem.begin(), kSystem.end(), name) != kSystem.end();
}

Result<DbConnection> lookup(DbManagerState& state, const std::string& id) {
  auto found = state.find(id);
  if (!found) return fail(found.error());
  if (!*found) return fail("Connection not found");
  return std::move(**found);
}

}  // namespace

Result<void> DbManagerState::insert(DbConnection c) {
  std::lock_guard l(mu_);
  if (poisoned_) return fail(lock_error());
  try {
    std::string id = c.id;
    conns_.insert_or_assign(std::move(id), std::move(c));
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return {};
}

Result<void> DbManagerState::remove(const std::string& id) {
  std::lock_guard l(mu_);
  if (poisoned_) return fail(lock_error());
  conns_.erase(id);
  return {};
}

Result<std::optional<DbConnection>> DbManagerState::find(const std::string& id) {
  std::lock_guard l(mu_);
  if (poisoned_) return fail(lock_error());
  try {
    auto it = conns_.find(id);
    if (it == conns_.end()) return std::optional<DbConnection>();
    return std::optional<DbConnection>(it->second);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

DbKind kind_of(std::string_view t) {
  if (t == "postgres" || t == "postgresql") return DbKind::Postgres;
  if (t == "mysql" || t == "mariadb") return DbKind::MySql;
  if (t == "sqlite") return DbKind::Sqlite;
  if (t == "mongodb") return DbKind::Mongo;
  return DbKind::Unsupported;
}

std::string find_mongosh() {
  for (const char* shell : {"zsh", "bash"}) {
    if (auto p = mongosh_from_login_shell(shell)) return *p;
  }
  const char* home_env = std::getenv("HOME");
  std::string home = home_env ? home_env : "";
  for (const std::string& p :
       {home + "/.npm-global/bin/mongosh", home + "/.local/bin/mongosh", std::string("/opt/homebrew/bin/mongosh"),
        std::string("/usr/local/bin/mongosh"), std::string("/usr/bin/mongosh")}) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  return "mongosh";
}

std::string mongo_uri(const DbConnection& c) {
  if (c.use_connection_string.value_or(false) || c.database.starts_with("mongodb://") ||
      c.database.starts_with("mongodb+srv://"))
    return c.database;
  std::string host = c.host.empty() ? "localhost" : c.host;
  unsigned port = c.port == 0 ? 27017 : c.port;
  // Encoded, so that "@", ":" or "/" in a password can neither break the login nor name
  // another host.
  if (!c.username.empty() || !c.password.empty())
    return fmt::format("mongodb://{}:{}@{}:{}/{}", text::percent_encode(c.username), text::percent_encode(c.password),
                       host, port, c.database);
  return fmt::format("mongodb://{}:{}/{}", host, port, c.database);
}

DbConnection with_database_override(DbConnection c, const std::optional<std::string>& database) {
  if (c.db_type != "mongodb" || !database || database->empty() || *database == c.database) return c;
  const std::string& db = *database;
  if (!c.use_connection_string.value_or(false)) {
    c.database = db;
    return c;
  }
  if (!c.connection_string) return c;
  const std::string& cs = *c.connection_string;
  auto q = cs.find('?');
  if (q != std::string::npos) {
    c.database = strip_trailing_slashes(cs.substr(0, q)) + "/" + db + cs.substr(q);
  } else {
    c.database = strip_trailing_slashes(cs) + "/" + db;
  }
  return c;
}

PostgresUri split_postgres_uri(std::string_view uri) {
  PostgresUri out{std::string(uri), ""};
  if (!uri.starts_with("postgres://") && !uri.starts_with("postgresql://")) return out;
  const std::size_t start = uri.find("://") + 3;
  const std::size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
  std::string_view authority = uri.substr(start, end - start);
  std::string rest(uri.substr(end));
  std::string head(uri.substr(0, start));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      out.password = text::percent_decode(userinfo.substr(colon + 1));
      head += std::string(userinfo.substr(0, colon)) + std::string(authority.substr(at));
    } else {
      head += std::string(authority);
    }
  } else {
    head += std::string(authority);
  }
  // A "password=" parameter is a password too: out of the line with it.
  if (auto q = rest.find('?'); q != std::string::npos) {
    std::string kept;
    std::string_view params = std::string_view(rest).substr(q + 1);
    while (true) {
      auto amp = params.find('&');
      std::string_view param = params.substr(0, amp);
      if (param.starts_with("password=")) {
        out.password = text::percent_decode(param.substr(9));
      } else if (!param.empty()) {
        kept += (kept.empty() ? "" : "&") + std::string(param);
      }
      if (amp == std::string_view::npos) break;
      params.remove_prefix(amp + 1);
    }
    rest = rest.substr(0, q) + (kept.empty() ? "" : "?" + kept);
  }
  out.uri = head + rest;
  return out;
}

ClientCommand build_client_command(const DbConnection& c, bool read_only) {
  ClientCommand cmd;
  switch (kind_of(c.db_type)) {
    case DbKind::Postgres: {
      // -X: a user's .psqlrc must not change the output format; -w: never a password prompt
      // on the application's terminal.
      cmd.program = "psql";
      // A connection string names host, port and user itself and may carry the password, which
      // every user's `ps` would read in argv: it leaves the URI for PGPASSWORD, and the empty
      // fields of the string mode are not given as options that would override the URI's.
      PostgresUri uri = split_postgres_uri(c.database);
      const bool is_uri = c.database.starts_with("postgres://") || c.database.starts_with("postgresql://");
      cmd.args = {"-X", "-w"};
      if (!is_uri || !c.host.empty()) cmd.args.insert(cmd.args.end(), {"-h", c.host});
      if (!is_uri || c.port != 0) cmd.args.insert(cmd.args.end(), {"-p", std::to_string(c.port)});
      if (!is_uri || !c.username.empty()) cmd.args.insert(cmd.args.end(), {"-U", c.username});
      cmd.args.insert(cmd.args.end(), {"-d", uri.uri});
      const std::string& password = is_uri && !uri.password.empty() ? uri.password : c.password;
      cmd.env = {{"PGPASSWORD", password}, {"PGCONNECT_TIMEOUT", std::string(kConnectTimeoutSeconds)}};
      break;
    }
    case DbKind::MySql:
      // The database as an option's value: a name beginning with "-" is no option.
      // --binary-mode: the client reads no command of its own in the statement ("system", "\!",
      // "tee", "source", ...), so what the console runs is SQL; only "\C" and DELIMITER remain,
      // which run nothing.
      cmd.program = "mysql";
      cmd.args = {"--binary-mode",
                  fmt::format("--connect-timeout={}", kConnectTimeoutSeconds),
                  "-h",
                  c.host,
                  "-P",
                  std::to_string(c.port),
                  "-u",
                  c.username,
                  "--database=" + c.database};
      cmd.env = {{"MYSQL_PWD", c.password}};
      break;
    case DbKind::Sqlite: {
      // The statement comes on standard input, so nothing of it is read as an option; a path
      // beginning with "-" is given as "./" followed by it for the same reason. On that input a
      // line beginning with "." is the shell's own command: -safe refuses every one that runs a
      // program or touches another file (.shell, .system, .output, writefile(), ATTACH, ...).
      cmd.program = "sqlite3";
      cmd.args.push_back("-safe");
      if (read_only) cmd.args.push_back("-readonly");
      cmd.args.insert(cmd.args.end(), {"-bail", "-csv", "-header"});
      cmd.args.push_back(c.database.starts_with("-") ? "./" + c.database : c.database);
      break;
    }
    case DbKind::Mongo:
      // The URI holds the password: it goes to the child's environment, never to its argv,
      // where any user's `ps` could read it.
      cmd.program = find_mongosh();
      cmd.args = {"--nodb", "--quiet"};
      cmd.env = {{"VELKOR_MONGO_URI", mongo_uri(c)}};
      break;
    case DbKind::Unsupported: break;
  }
  return cmd;
}

void to_json(Json& j, const ColumnInfo& c) {
  j = Json::object();
  j["name"] = c.name;
  j["col_type"] = c.col_type;
  j["nullable"] = c.nullable;
  j["primary_key"] = c.primary_key;
}

void to_json(Json& j, const TableInfo& t) {
  j = Json::object();
  j["name"] = t.name;
  j["schema"] = t.schema;
}

Result<std::string> db_connect(bridge::State<DbManagerState> state, std::string id, std::string name,
                               std::string db_type, bridge::LineArg host, std::uint16_t port, bridge::LineArg username,
                               bridge::LineArg password, bridge::LineArg database,
                               std::optional<bool> use_connection_string,
                               std::optional<bridge::LineArg> connection_string) {
  std::optional<std::string> uri;
  if (connection_string) uri = std::move(*connection_string);
  DbConnection c{id,
                 std::move(name),
                 std::move(db_type),
                 std::move(host),
                 port,
                 std::move(username),
                 std::move(password),
                 std::move(database),
                 use_connection_string,
                 std::move(uri)};
  if (auto r = state->insert(std::move(c)); !r) return fail(r.error());
  return id;
}

Result<void> db_disconnect(bridge::State<DbManagerState> state, std::string conn_id) { return state->remove(conn_id); }

Result<std::string> db_test_connection(bridge::State<DbManagerState> state, std::string db_type, bridge::LineArg host,
                                       std::uint16_t port, bridge::LineArg username, bridge::LineArg password,
                                       bridge::LineArg database) {
  DbConnection c{"test",
                 "test",
                 std::move(db_type),
                 std::move(host),
                 port,
                 std::move(username),
                 std::move(password),
                 std::move(database),
                 std::nullopt,
                 std::nullopt};
  // A mistyped SQLite path must fail the test, not leave a new empty database behind.
  ClientCommand cmd = build_client_command(c, /*read_only=*/true);
  std::vector<std::string> probe;
  std::optional<std::string> input;
  switch (kind_of(c.db_type)) {
    case DbKind::Postgres: probe = {"--csv", "-c", "SELECT 1"}; break;
    case DbKind::MySql: probe = {"-e", "SELECT 1"}; break;
    case DbKind::Sqlite: input = "SELECT 1;\n"; break;
    case DbKind::Mongo: probe = {"--eval", mongo_eval_line("1")}; break;
    case DbKind::Unsupported: return fail(std::string(kUnsupported));
  }
  auto run = run_client(cmd, probe, input, state->limits());
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail(platform::utf8_lossy(run->err));
  return std::string("Connection Success");
}

Result<std::vector<std::string>> db_get_databases(bridge::State<DbManagerState> state, std::string conn_id) {
  auto c = lookup(*state, conn_id);
  if (!c) return fail(c.error());
  std::string statement;
  switch (kind_of(c->db_type)) {
    case DbKind::Postgres:
      statement = "SELECT datname FROM pg_database WHERE datistemplate=false ORDER BY datname";
      break;
    case DbKind::MySql: statement = "SHOW DATABASES"; break;
    case DbKind::Mongo: statement = "db.adminCommand('listDatabases').databases.forEach(d => print(d.name))"; break;
    case DbKind::Sqlite: return std::vector<std::string>{"main"};
    case DbKind::Unsupported: return fail(std::string(kUnsupported));
  }
  auto r = exec_query(*c, statement, state->limits());
  if (!r) return fail(r.error());
  std::vector<std::string> out;
  for (auto& row : r->rows) {
    if (row.empty() || is_excluded_database(row.front())) continue;
    out.push_back(std::move(row.front()));
  }
  return out;
}

Result<std::vector<TableInfo>> db_get_tables(bridge::State<DbManagerState> state, std::string conn_id,
                                             std::optional<bridge::LineArg> database) {
  auto c = lookup(*state, conn_id);
  if (!c) return fail(c.error());
  const std::string& db = database ? *database : c->database;
  std::string statement;
  switch (kind_of(c->db_type)) {
    case DbKind::Postgres:
      statement = "SELECT table_name FROM information_schema.tables WHERE table_catalog='" + sql_quoted_inside(db) +
                  "' AND table_schema='public' ORDER BY table_name";
      break;
    case DbKind::MySql: statement = database ? "SHOW TABLES FROM " + mysql_identifier(*database) : "SHOW TABLES"; break;
    case DbKind::Sqlite: statement = "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"; break;
    case DbKind::Mongo:
      if (!database && c->database.empty()) return std::vector<TableInfo>{};
      statement = "db.getSiblingDB('" + js_quoted_inside(db) + "').getCollectionNames().forEach(n => print(n))";
      break;
    case DbKind::Unsupported: return fail(unsupported_named(c->db_type));
  }
  auto r = exec_query(*c, statement, state->limits(), /*read_only=*/true);
  if (!r) return fail(r.error());
  std::vector<TableInfo> out;
  for (auto& row : r->rows) {
    if (!row.empty()) out.push_back(TableInfo{std::move(row.front()), {}});
  }
  return out;
}

Result<bridge::JsonText> db_query(bridge::State<DbManagerState> state, std::string conn_id, bridge::LineArg query,
                                  std::optional<bridge::LineArg> database) {
  auto c = lookup(*state, conn_id);
  if (!c) return fail(c.error());
  std::optional<std::string> db;
  if (database) db = std::move(*database);
  return exec_query_text(with_database_override(std::move(*c), db), query, state->limits());
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Recording and forgetting a connection only touch the map.
  table.add<&db_connect>("db_connect", Lane::Sync,
                         keys("state", "id", "name", "dbType", "host", "port", "username", "password", "database",
                              "useConnectionString", "connectionString"));
  table.add<&db_disconnect>("db_disconnect", Lane::Sync, keys("state", "connId"));
  // The rest wait on a client that may wait on the network: the blocking pool, so that a dead
  // server never holds the settings lane.
  table.add<&db_test_connection>("db_test_connection", Lane::Async,
                                 keys("state", "dbType", "host", "port", "username", "password", "database"));
  table.add<&db_get_databases>("db_get_databases", Lane::Async, keys("state", "connId"));
  table.add<&db_get_tables>("db_get_tables", Lane::Async, keys("state", "connId", "database"));
  table.add<&db_query>("db_query", Lane::Async, keys("state", "connId", "query", "database"));
}

}  // namespace velkor::commands::db_manager
