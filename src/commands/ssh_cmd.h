#pragma once
// SSH terminals as the interface drives them, the trust in host keys, and the saved connections.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "bridge/app_handle.h"
#include "bridge/command_fwd.h"
#include "bridge/decode.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "ssh/ssh.h"

namespace velkor::commands::ssh {

// The live SSH terminals. Registered once at start-up; the session tasks hold the map too.
struct SshState {
  std::shared_ptr<velkor::ssh::SessionMap> sessions = std::make_shared<velkor::ssh::SessionMap>();
  velkor::ssh::client::Timings timings;
};
using Ssh = bridge::State<SshState>;
using Db = bridge::State<velkor::db::DatabaseState>;

struct SshConfig {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::string auth_type;
  std::optional<bridge::PathArg> key_path;
  std::optional<std::string> passphrase;
};

struct SshConnectionRow {
  std::int64_t id = 0;
  std::string unique_id;
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::string auth_type;
  std::optional<std::string> key_path;
  std::optional<std::string> passphrase;
  std::optional<std::string> secret_error;
  std::optional<std::string> default_path;
  bool mcp_enabled = true;
  std::optional<std::string> last_connected;
};
void to_json(Json& j, const SshConnectionRow& row);

// "cd <folder> && clear\n" with the folder quoted for the remote shell ("~" and a leading "~/"
// stay unquoted so the shell still expands them); none for an absent, empty or "/" folder.
std::optional<std::string> change_folder_line(const std::optional<std::string>& cwd);

Result<std::string> ssh_connect(AppHandle app, SshConfig config, std::optional<std::string> cwd,
                                std::optional<std::uint32_t> cols, std::optional<std::uint32_t> rows,
                                std::optional<std::string> tmux_session, Ssh state, Db db);
Result<void> ssh_send_input(std::string session_id, std::string data, Ssh state);
Result<void> ssh_resize(std::string session_id, std::uint32_t cols, std::uint32_t rows, Ssh state);
Result<void> ssh_disconnect(std::string session_id, Ssh state);
Result<bool> ssh_session_alive(std::string session_id, Ssh state);
Result<std::optional<bool>> ssh_tmux_available(std::string session_id, Ssh state);

Result<std::optional<velkor::ssh::host_keys::SshHostKeyInfo>> ssh_host_key_info(std::string host, std::uint16_t port);
Result<bool> ssh_host_key_reset(std::string host, std::uint16_t port);

Result<std::vector<SshConnectionRow>> get_ssh_connections(Db db);
Result<std::int64_t> save_ssh_connection(Db db, std::string name, std::string host, std::uint16_t port,
                                         std::string username, std::string auth_type,
                                         std::optional<bridge::PathArg> key_path, std::optional<std::string> passphrase,
                                         std::optional<std::string> default_path, std::optional<bool> mcp_enabled,
                                         std::optional<std::int64_t> id);
Result<void> delete_ssh_connection(Db db, std::int64_t id);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::ssh

namespace velkor::bridge {

// An object with the record's keys, or an array of its six values in order.
template <>
struct Kind<commands::ssh::SshConfig> {
  static Result<commands::ssh::SshConfig> from(const Json& v);
};

}  // namespace velkor::bridge
