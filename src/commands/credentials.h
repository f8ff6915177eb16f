#pragma once
// Secrets of the interface kept in the user's key store under names it chooses, the probe of
// that store, and the control panel's API key (moved out of the settings table where older
// versions kept it).
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::commands::credentials {

using velkor::db::DatabaseState;
using Db = bridge::State<DatabaseState>;

inline constexpr const char* kPandrelAccount = "panDrelApiKey";
inline constexpr const char* kProbeAccount = "__tarnix_probe__";

struct CredentialStoreAvailability {
  bool available;
  std::string backend;  // the key store in use: "secret-service" or "file"; "unavailable"
};

struct PandrelApiKeyState {
  bool configured;
};

void to_json(Json& j, const CredentialStoreAvailability& a);
void to_json(Json& j, const PandrelApiKeyState& s);

Result<std::optional<std::string>> get_credential(std::string key);
Result<void> save_credential(std::string key, std::string secret);
Result<void> delete_credential(std::string key);
Result<CredentialStoreAvailability> credential_store_availability();
Result<std::optional<std::string>> pandrel_api_key_get(Db db);
Result<void> pandrel_api_key_set(Db db, std::string secret);
Result<PandrelApiKeyState> pandrel_api_key_state(Db db);

// The control panel's API key: the key store's item, else the value an older version left in
// the settings table, which is then moved into the key store. The caller holds the lock of
// `conn` when it is the shared connection.
std::optional<std::string> load_pandrel_api_key(db::Connection& conn);

// A setting without the white space around it; the empty text when there is no row or the
// query fails.
std::string read_setting(db::Connection& conn, std::string_view key);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::credentials
