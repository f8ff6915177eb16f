// The one-time sealing of passphrases that older versions kept in plain text.
#include <cstdint>
#include <utility>
#include <vector>

#include "db/db.h"
#include "ssh_secrets/ssh_secrets.h"

namespace velkor::ssh_secrets {

namespace {

constexpr const char* kProbe =
    "SELECT EXISTS(SELECT 1 FROM ssh_connections WHERE passphrase IS NOT NULL AND passphrase <> '' AND passphrase NOT "
    "LIKE 'enc:v1:%')";
constexpr const char* kSelect =
    "SELECT id, passphrase FROM ssh_connections WHERE passphrase IS NOT NULL AND passphrase <> '' AND passphrase NOT "
    "LIKE 'enc:v1:%'";
constexpr const char* kUpdate = "UPDATE ssh_connections SET passphrase = ?1 WHERE id = ?2";

// Anything that goes wrong before the probe answers counts as nothing to do, so a start-up
// with nothing to seal never reaches the key store.
bool has_plaintext(db::Connection& conn) {
  auto probe = conn.prepare(kProbe);
  if (!probe) return false;
  auto row = probe->step();
  return row && *row && probe->column_int64(0) != 0;
}

}  // namespace

Result<MigrationCounts> migrate_plaintext(db::Connection& conn, KeyCache& cache) {
  if (!has_plaintext(conn)) return MigrationCounts{};
  auto key = cache.get();
  if (!key) return fail(key.error());

  if (auto r = conn.exec("BEGIN DEFERRED"); !r) return fail(r.error());
  auto abort = [&](std::string text) -> Result<MigrationCounts> {
    (void)conn.exec("ROLLBACK");
    return fail(std::move(text));
  };

  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    auto select = conn.prepare(kSelect);
    if (!select) return abort(select.error());
    for (;;) {
      auto row = select->step();
      if (!row || !*row) break;
      // Rows whose columns are not an id and a text are left as they are.
      if (select->column_type(0) != db::ColumnType::Integer || select->column_type(1) != db::ColumnType::Text) continue;
      rows.emplace_back(select->column_int64(0), select->column_text(1));
    }
  }

  MigrationCounts counts;
  for (const auto& [id, passphrase] : rows) {
    auto sealed = encrypt(*key, passphrase);
    if (!sealed) {
      ++counts.failed;
      continue;
    }
    auto update = conn.prepare(kUpdate);
    if (!update) return abort(update.error());
    update->bind(1, std::string_view(*sealed)).bind(2, id);
    if (auto r = update->run(); !r) return abort(r.error());
    ++counts.migrated;
  }

  if (auto r = conn.exec("COMMIT"); !r) return abort(r.error());
  return counts;
}

}  // namespace velkor::ssh_secrets
