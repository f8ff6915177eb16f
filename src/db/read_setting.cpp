/*
 * Reads one setting over a short-lived read-only connection, so callers need neither the shared
 * connection nor its lock. Each failure names the path or key concerned.
 */
#include <fmt/format.h>

#include "db/db.h"

namespace velkor::db {

Result<std::optional<std::string>> read_setting_in(const std::filesystem::path& folder, std::string_view key) {
  auto path = folder / kFileName;
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // Ends here with a message naming the file, before SQLite tries to open it.
  if (ec) return fail(fmt::format("app database not found at {}", path.string()));
  auto conn = Connection::open_read_only(path);
  if (!conn) return fail(fmt::format("cannot open {}: {}", path.string(), conn.error()));
  auto stmt = conn->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return fail(fmt::format("cannot read setting {}: {}", key, stmt.error()));
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return fail(fmt::format("cannot read setting {}: {}", key, row.error()));
  // An absent key is a success holding no value, distinct from a failed read.
  if (!*row) return std::optional<std::string>{};
  if (stmt->column_type(0) != ColumnType::Text) {
    return fail(fmt::format("cannot read setting {}: the stored value is not text", key));
  }
  return std::optional<std::string>(stmt->column_text(0));
}

Result<std::optional<std::string>> read_setting(std::string_view key) {
  auto folder = database_folder();
  // Fails until init_database_at() has recorded a folder in this process.
  if (!folder) return fail("app database path is not initialised yet");
  return read_setting_in(*folder, key);
}

}  // namespace velkor::db
