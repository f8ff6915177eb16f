/*
 * Stores the key a host and port first presented in SQLite and judges later keys against it. An
 * evaluation opens the store and looks for a row; only when there is none does it insert the
 * offered key, then reads the row back before answering. Failures to open, prepare or step come
 * back as failed results, which keeps a database error distinct from an absent key.
 */
#include "ssh/host_keys.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/db.h"

namespace velkor::ssh::host_keys {

void to_json(Json& j, const SshHostKeyInfo& info) {
  j = Json{{"keyType", info.key_type},
           {"fingerprint", info.fingerprint},
           {"publicKey", info.public_key},
           {"firstSeen", nullptr}};
  // The member is present either way: it stays null when the row holds no time.
  if (info.first_seen) j["firstSeen"] = *info.first_seen;
}

Result<std::filesystem::path> db_path() {
  auto folder = db::database_folder();
  if (!folder) return fail("app database path is not initialised yet");
  return *folder / db::kFileName;
}

Result<db::Connection> open(const std::filesystem::path& path) {
  auto conn = db::Connection::open_shared(path);
  if (!conn) return fail(fmt::format("cannot open {}: {}", path.string(), conn.error()));
  return conn;
}

Result<std::optional<SshHostKeyInfo>> lookup_on(db::Connection& conn, std::string_view host, std::uint16_t port) {
  auto stmt = conn.prepare(
      "SELECT key_type, fingerprint, public_key, first_seen FROM ssh_host_keys WHERE host = ?1 AND port = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, host).bind(2, static_cast<std::int64_t>(port));
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // No row is a success holding an empty optional, which evaluate() takes as a first contact.
  if (!*row) return std::optional<SshHostKeyInfo>{};
  // SQLite can hold a value of another type than the column declares and would convert it on
  // reading, so the type is checked first. A number stored as the fingerprint fails with index 1.
  for (int col = 0; col < 3; ++col) {
    if (stmt->column_type(col) != db::ColumnType::Text) {
      return fail(fmt::format("Invalid column type at index {}", col));
    }
  }
  SshHostKeyInfo info{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), std::nullopt};
  auto t = stmt->column_type(3);
  if (t == db::ColumnType::Text) info.first_seen = stmt->column_text(3);
  else if (t != db::ColumnType::Null) return fail("Invalid column type at index 3");
  return std::optional<SshHostKeyInfo>(std::move(info));
}

namespace {

Result<db::Connection> open_store() {
  auto path = db_path();
  if (!path) return fail(path.error());
  return open(*path);
}

}  // namespace

Result<Decision> evaluate(std::string_view host, std::uint16_t port, std::string_view key_type,
                          std::string_view fingerprint, std::string_view public_key) {
  auto conn = open_store();
  if (!conn) return fail(conn.error());
  auto stored = lookup_on(*conn, host, port);
  if (!stored) return fail(stored.error());
  if (*stored) {
    // The fingerprint alone decides. Neither answer writes anything, so after a mismatch the
    // stored key stays until forget() deletes it.
    if ((*stored)->fingerprint == fingerprint) return Decision(Known{});
    return Decision(Mismatch{(*stored)->fingerprint});
  }
  // OR IGNORE lets the insert succeed without effect when it meets a uniqueness conflict, so
  // losing a race is not reported as an error.
  auto insert = conn->prepare(
      "INSERT OR IGNORE INTO ssh_host_keys (host, port, key_type, fingerprint, public_key) VALUES (?1, ?2, ?3, ?4, "
      "?5)");
  if (!insert) return fail(insert.error());
  insert->bind(1, host)
      .bind(2, static_cast<std::int64_t>(port))
      .bind(3, key_type)
      .bind(4, fingerprint)
      .bind(5, public_key);
  if (auto r = insert->run(); !r) return fail(r.error());
  // A simultaneous first connection may have stored its key first: the row read back decides.
  auto now = lookup_on(*conn, host, port);
  if (!now) return fail(now.error());
  if (!*now) return fail("Query returned no rows");
  // Recorded is also the answer when a simultaneous connection stored this same fingerprint first.
  if ((*now)->fingerprint == fingerprint) return Decision(Recorded{});
  return Decision(Mismatch{(*now)->fingerprint});
}

Result<std::optional<SshHostKeyInfo>> get(std::string_view host, std::uint16_t port) {
  auto conn = open_store();
  if (!conn) return fail(conn.error());
  return lookup_on(*conn, host, port);
}

Result<bool> forget(std::string_view host, std::uint16_t port) {
  auto conn = open_store();
  if (!conn) return fail(conn.error());
  auto stmt = conn->prepare("DELETE FROM ssh_host_keys WHERE host = ?1 AND port = ?2");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, host).bind(2, static_cast<std::int64_t>(port));
  if (auto r = stmt->run(); !r) return fail(r.error());
  // The count belongs to the last statement completed on this connection, so it is read before
  // anything else runs there. Zero means there was no such row, which is not a failure.
  return sqlite3_changes(conn->raw()) > 0;
}

}  // namespace velkor::ssh::host_keys
