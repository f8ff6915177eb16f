#include <mutex>
#include <utility>
#include <vector>

#include "db/db.h"
#include "platform/files/files.h"

namespace velkor::db {

namespace {

constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS ssh_connections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    unique_id TEXT NOT NULL DEFAULT '',
    host TEXT NOT NULL,
    port INTEGER DEFAULT 22,
    username TEXT NOT NULL,
    auth_type TEXT NOT NULL DEFAULT 'password',
    key_path TEXT,
    passphrase TEXT,
    mcp_enabled INTEGER NOT NULL DEFAULT 1,
    last_connected DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS ftp_connections (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    host TEXT NOT NULL,
    port INTEGER DEFAULT 21,
    username TEXT NOT NULL,
    use_ftps BOOLEAN DEFAULT 0,
    last_connected DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS command_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    command TEXT NOT NULL,
    terminal_id TEXT,
    executed_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS workspaces (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    last_opened DATETIME,
    pinned BOOLEAN DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS remote_git_repos (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ssh_connection_id INTEGER NOT NULL,
    remote_path TEXT NOT NULL,
    repo_name TEXT NOT NULL,
    is_pinned BOOLEAN DEFAULT 0,
    last_checked DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (ssh_connection_id) REFERENCES ssh_connections(id) ON DELETE CASCADE,
    UNIQUE(ssh_connection_id, remote_path)
);
)sql";

constexpr const char* kHostKeys = R"sql(
CREATE TABLE IF NOT EXISTS ssh_host_keys (
    host TEXT NOT NULL,
    port INTEGER NOT NULL,
    key_type TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    public_key TEXT NOT NULL,
    first_seen DATETIME DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (host, port)
);
)sql";

// The tool registry's overrides, one row per name (tool_registry/tool_registry.h, "The store").
// Older versions kept them whole in the setting "agentToolRegistry" and still do after a
// downgrade: any write of that setting marks it, and the registry reads it into the rows at its
// next read. A new table starts marked, so that the setting of an older version is read once.
constexpr const char* kToolRegistry = R"sql(
CREATE TABLE IF NOT EXISTS tool_registry_names (
    kind TEXT NOT NULL,
    agent TEXT NOT NULL DEFAULT '',
    raw TEXT NOT NULL,
    canonical TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (kind, agent, raw)
);
CREATE TABLE IF NOT EXISTS tool_registry_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    setting_written INTEGER NOT NULL
);
INSERT OR IGNORE INTO tool_registry_state (id, setting_written) VALUES (1, 1);
CREATE TRIGGER IF NOT EXISTS tool_registry_setting_inserted AFTER INSERT ON settings
    WHEN NEW.key = 'agentToolRegistry'
    BEGIN UPDATE tool_registry_state SET setting_written = 1; END;
CREATE TRIGGER IF NOT EXISTS tool_registry_setting_updated AFTER UPDATE ON settings
    WHEN NEW.key = 'agentToolRegistry' OR OLD.key = 'agentToolRegistry'
    BEGIN UPDATE tool_registry_state SET setting_written = 1; END;
CREATE TRIGGER IF NOT EXISTS tool_registry_setting_deleted AFTER DELETE ON settings
    WHEN OLD.key = 'agentToolRegistry'
    BEGIN UPDATE tool_registry_state SET setting_written = 1; END;
)sql";

// Older files lack these columns; on a current file each fails with a duplicate column, which
// is the expected outcome and ignored.
constexpr const char* kUpgrades[] = {
    "ALTER TABLE ssh_connections ADD COLUMN passphrase TEXT;",
    "ALTER TABLE ssh_connections ADD COLUMN default_path TEXT DEFAULT '/';",
    "ALTER TABLE workspaces ADD COLUMN pinned BOOLEAN DEFAULT 0;",
    "ALTER TABLE ssh_connections ADD COLUMN unique_id TEXT DEFAULT '';",
    "ALTER TABLE ssh_connections ADD COLUMN mcp_enabled INTEGER NOT NULL DEFAULT 1;",
};

// The history is read newest first with a limit; without an index on its time every read sorts
// the whole table. Older files get it at their next open, and a file that cannot take it (read
// only, busy) still works, only slower, so a failure here does not stop the start.
constexpr const char* kHistoryIndex =
    "CREATE INDEX IF NOT EXISTS idx_command_history_executed_at ON command_history(executed_at);";

std::mutex folder_mu;
std::optional<std::filesystem::path> folder_cell;

Result<void> backfill_unique_ids(Connection& conn) {
  auto select = conn.prepare("SELECT id, name FROM ssh_connections WHERE unique_id IS NULL OR unique_id = ''");
  if (!select) return fail(select.error());
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (;;) {
    auto more = select->step();
    if (!more || !*more) break;
    if (select->column_type(0) != ColumnType::Integer || select->column_type(1) != ColumnType::Text) continue;
    rows.emplace_back(select->column_int64(0), select->column_text(1));
  }
  // One at a time, so each slug counts against the ones given before it.
  for (const auto& [id, name] : rows) {
    auto slug = make_unique_id(conn, name, id);
    if (!slug) continue;
    auto update = conn.prepare("UPDATE ssh_connections SET unique_id = ?1 WHERE id = ?2");
    if (!update) continue;
    update->bind(1, std::string_view(*slug)).bind(2, id);
    (void)update->run();
  }
  return {};
}

}  // namespace

Result<void> apply_schema(Connection& conn) {
  if (auto r = conn.exec(kTables); !r) return r;
  if (auto r = conn.exec(kHostKeys); !r) return r;
  // A file that cannot take the registry's tables (read only) still opens; the registry then
  // reads the setting (tool_registry/store.cpp).
  (void)conn.exec(kToolRegistry);
  for (const char* stmt : kUpgrades) (void)conn.exec(stmt);
  (void)conn.exec(kHistoryIndex);
  return backfill_unique_ids(conn);
}

Result<Connection> init_database_at(const std::filesystem::path& folder) {
  auto file = folder / kFileName;
  {
    std::lock_guard lock(folder_mu);
    if (!folder_cell) folder_cell = folder;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // the open below reports what went wrong
  // SQLite would create the file readable by everyone the umask lets read it; the settings and
  // saved connections are the user's alone. Its journals take the file's mode. An existing
  // file is narrowed too, its bytes untouched, damaged or not.
  platform::make_private_file(file);
  auto conn = Connection::open_shared(file);
  if (!conn) return conn;
  if (auto r = apply_schema(*conn); !r) return fail(r.error());
  return conn;
}

Result<Connection> open_memory_database() {
  auto conn = Connection::open_in_memory();
  if (!conn) return conn;
  if (auto r = apply_schema(*conn); !r) return fail(r.error());
  return conn;
}

std::optional<std::filesystem::path> database_folder() {
  std::lock_guard lock(folder_mu);
  return folder_cell;
}

}  // namespace velkor::db
