#include "commands/tunnel.h"

#include "bridge/command_table.h"

namespace velkor::commands::tunnel {

Result<TunnelInfo> ssh_open_tunnel(std::string session_id, std::string remote_host, std::uint16_t remote_port,
                                   std::string username, std::string password, std::optional<bridge::PathArg> key_path,
                                   std::optional<std::uint16_t> local_port, std::optional<std::uint16_t> ssh_port,
                                   Tunnels tunnel_state) {
  std::optional<std::string> key;
  if (key_path) key = std::move(*key_path);
  return tunnel_state->open_tunnel(OpenRequest{std::move(session_id), std::move(remote_host), remote_port,
                                               std::move(username), std::move(password), std::move(key), local_port,
                                               ssh_port});
}

Result<void> ssh_close_tunnel(std::string tunnel_id, Tunnels tunnel_state) {
  return tunnel_state->close_tunnel(tunnel_id);
}

Result<std::vector<TunnelInfo>> ssh_list_tunnels(Tunnels tunnel_state) { return tunnel_state->list_tunnels(); }

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // An open waits up to the forward's readiness and the probe's login, about 45 s: on the
  // blocking pool, so that nothing queued on a lane (typing above all) waits behind it.
  table.add<&ssh_open_tunnel>("ssh_open_tunnel", Lane::Async,
                              keys("sessionId", "remoteHost", "remotePort", "username", "password", "keyPath",
                                   "localPort", "sshPort", "tunnelState"));
  // A close kills a process and reaps it at once; a list reads the map.
  table.add<&ssh_close_tunnel>("ssh_close_tunnel", Lane::Sync, keys("tunnelId", "tunnelState"));
  table.add<&ssh_list_tunnels>("ssh_list_tunnels", Lane::Sync, keys("tunnelState"));
}

}  // namespace velkor::commands::tunnel
