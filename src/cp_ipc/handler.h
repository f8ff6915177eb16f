#pragma once
// What one request does once read: the token check, the allowed operations, the saved secrets
// and the control panel's calls (private to the module).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cp_ipc/cp_ipc.h"
#include "cp_ipc/ipc_protocol.h"

namespace velkor::db {
class DatabaseState;
}

namespace velkor::cp_ipc {

inline constexpr std::array<std::string_view, 7> ALLOWED_OPS = {
    "servers.list",       "ssh.secret.get",     "dns.zones.list",    "dns.records.list",
    "dns.records.create", "dns.records.update", "dns.records.delete"};

class SiteApi {
 public:
  virtual ~SiteApi() = default;
  virtual Result<SiteResponse> request(std::string_view method, std::string_view path,
                                       const std::optional<std::string>& body) = 0;
};

class HttpSite final : public SiteApi {
 public:
  HttpSite(std::string base_url, std::string api_key, PanelAccess::Execute execute, std::chrono::milliseconds limit)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)), execute_(std::move(execute)), limit_(limit) {}
  Result<SiteResponse> request(std::string_view method, std::string_view path,
                               const std::optional<std::string>& body) override;

 private:
  std::string base_url_;
  std::string api_key_;
  PanelAccess::Execute execute_;
  std::chrono::milliseconds limit_;
};

struct Secret {
  std::string text;
};
struct NoSecret {};
struct DisabledGlobal {};
struct DisabledConnection {};
struct Unavailable {};
using SecretOutcome = std::variant<Secret, NoSecret, DisabledGlobal, DisabledConnection, Unavailable>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretOutcome ssh_secret(std::int64_t connection_id) = 0;
};

// The saved secrets of the settings database, under the application's access switches.
// Holds the database's state rather than the application: the application keeps the bridge
// among its states, and a handle here would keep the application alive for ever.
class DbSecrets final : public SecretStore {
 public:
  explicit DbSecrets(std::shared_ptr<db::DatabaseState> db) : db_(std::move(db)) {}
  SecretOutcome ssh_secret(std::int64_t connection_id) override;

 private:
  std::shared_ptr<db::DatabaseState> db_;
};

// The saved control-panel connection: URL and API key, each absent when not saved.
struct PandrelConnection {
  std::optional<std::string> url;
  std::optional<std::string> api_key;
};
PandrelConnection read_pandrel_connection(db::DatabaseState* db, const PanelAccess& panel);

class Handler {
 public:
  // `connection` is read only for a request that passed the token and op checks and needs the
  // panel: a refused request touches neither the settings nor the key store.
  Handler(std::string token, std::function<PandrelConnection()> connection,
          std::function<std::unique_ptr<SiteApi>(const PandrelConnection&)> make_site, SecretStore& secrets)
      : token_(std::move(token)),
        connection_(std::move(connection)),
        make_site_(std::move(make_site)),
        secrets_(secrets) {}

  IpcResponse dispatch(const IpcRequest& request);

 private:
  using Picked = std::variant<std::string, IpcResponse>;
  Picked server_id(SiteApi& site, const std::optional<std::string>& server_id);
  Picked zone_id(SiteApi& site, const std::string& server, const IpcRequest& request);
  IpcResponse operation(SiteApi& site, const IpcRequest& request);

  std::string token_;
  std::function<PandrelConnection()> connection_;
  std::function<std::unique_ptr<SiteApi>(const PandrelConnection&)> make_site_;
  SecretStore& secrets_;
};

IpcResponse map_site_error(const SiteResponse& response);
std::vector<Json> list_items(const Json& value, std::string_view member);

}  // namespace velkor::cp_ipc
