#include "commands/credentials.h"

#include <cstdint>

#include "bridge/command_table.h"
#include "text/text.h"
#include "platform/keystore/keystore.h"

namespace velkor::commands::credentials {

using velkor::db::ColumnType;

void to_json(Json& j, const CredentialStoreAvailability& a) {
  j = Json{{"available", a.available}, {"backend", a.backend}};
}

void to_json(Json& j, const PandrelApiKeyState& s) { j = Json{{"configured", s.configured}}; }

namespace {

using text::trim;

struct Entry {
  keystore::KeyStore& store;
  std::string account;
};

// The item of an account: blank names are refused, others are used exactly as given.
Result<Entry> keychain_entry(std::string_view account) {
  if (trim(account).empty()) return fail("credential key is required");
  return Entry{keystore::default_store(), std::string(account)};
}

Result<std::optional<std::string>> read_item(std::string_view account) {
  auto entry = keychain_entry(account);
  if (!entry) return fail(entry.error());
  auto r = entry->store.read(entry->account);
  if (!r) return fail(r.error().text);
  return std::move(*r);
}

Result<void> delete_legacy_key(db::Connection& conn) {
  auto stmt = conn.prepare("DELETE FROM settings WHERE key = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, std::string_view(kPandrelAccount));
  return stmt->run();
}

Result<void> mark_key_stored(db::Connection& conn) {
  auto stmt = conn.prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
      "updated_at = CURRENT_TIMESTAMP");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, std::string_view("panDrelApiKeyStored")).bind(2, std::string_view("1"));
  return stmt->run();
}

// The item's text when it holds more than white space.
std::optional<std::string> stored_pandrel_key() {
  auto item = read_item(kPandrelAccount);
  if (item && *item && !trim(**item).empty()) return **item;
  return std::nullopt;
}

}  // namespace

std::string read_setting(db::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return {};
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != ColumnType::Text) return {};
  return std::string(trim(stmt->column_text(0)));
}

std::optional<std::string> load_pandrel_api_key(db::Connection& conn) {
  if (auto key = stored_pandrel_key()) return key;
  std::string legacy = read_setting(conn, kPandrelAccount);
  if (legacy.empty()) return std::nullopt;
  // The legacy row goes only once the key store holds its value; until then it is the only copy.
  if (save_credential(kPandrelAccount, legacy)) {
    (void)delete_legacy_key(conn);
    (void)mark_key_stored(conn);
  }
  return legacy;
}

Result<std::optional<std::string>> get_credential(std::string key) { return read_item(key); }

Result<void> save_credential(std::string key, std::string secret) {
  if (secret.empty()) return fail("credential value is required");
  auto entry = keychain_entry(key);
  if (!entry) return fail(entry.error());
  if (auto r = entry->store.store(entry->account, secret); !r) return fail(r.error().text);
  return {};
}

Result<void> delete_credential(std::string key) {
  auto entry = keychain_entry(key);
  if (!entry) return fail(entry.error());
  if (auto r = entry->store.remove(entry->account); !r) return fail(r.error().text);
  return {};
}

Result<CredentialStoreAvailability> credential_store_availability() {
  auto entry = keychain_entry(kProbeAccount);
  if (!entry || !entry->store.read(entry->account)) return CredentialStoreAvailability{false, "unavailable"};
  return CredentialStoreAvailability{true, std::string(entry->store.backend())};
}

Result<std::optional<std::string>> pandrel_api_key_get(Db db) {
  // Once the key is in the key store the settings database plays no part: it is read before
  // the lock is taken, so a keyring prompt does not hold every other user of the database.
  // Only the move of a legacy value runs under the lock.
  if (auto probe = db->lock(); !probe) return fail(probe.error());
  if (auto key = stored_pandrel_key()) return key;
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  return load_pandrel_api_key(**conn);
}

Result<void> pandrel_api_key_set(Db db, std::string secret) {
  // The key store is written under the lock: a concurrent move of a legacy value could
  // otherwise overwrite the new key with the old one.
  auto conn = db->lock();
  if (!conn) return fail(conn.error());
  std::string key(trim(secret));
  if (key.empty()) return fail("credential value is required");
  if (auto r = save_credential(kPandrelAccount, key); !r) return fail(r.error());
  if (auto r = delete_legacy_key(**conn); !r) return fail(r.error());
  return mark_key_stored(**conn);
}

Result<PandrelApiKeyState> pandrel_api_key_state(Db db) {
  auto conn = db->lock();
  if (!conn) return PandrelApiKeyState{false};
  if (read_setting(**conn, "panDrelUrl").empty()) return PandrelApiKeyState{false};
  if (read_setting(**conn, "panDrelApiKeyStored") == "1") return PandrelApiKeyState{true};
  return PandrelApiKeyState{!read_setting(**conn, kPandrelAccount).empty()};
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  t.add<&get_credential>("get_credential", Lane::Sync, keys("key"));
  t.add<&save_credential>("save_credential", Lane::Sync, keys("key", "secret"));
  t.add<&delete_credential>("delete_credential", Lane::Sync, keys("key"));
  t.add<&credential_store_availability>("credential_store_availability", Lane::Sync);
  t.add<&pandrel_api_key_get>("pandrel_api_key_get", Lane::Sync, keys("dbState"));
  t.add<&pandrel_api_key_set>("pandrel_api_key_set", Lane::Sync, keys("dbState", "secret"));
  t.add<&pandrel_api_key_state>("pandrel_api_key_state", Lane::Sync, keys("dbState"));
}

}  // namespace velkor::commands::credentials
