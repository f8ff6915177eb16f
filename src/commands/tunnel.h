/*
 * Declares the calls that open, close and list SSH tunnels, each taking the shared
 * SshTunnelManager as its last argument and returning that manager's Result unchanged. The
 * functions keep no state of their own: the id given to a close is looked up by the manager, and a
 * list shows what the manager holds at that moment.
 */
#pragma once
// The SSH port tunnels' commands, on the tunnel module's manager (tunnel/ssh_tunnels.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "tunnel/ssh_tunnels.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::tunnel {

using velkor::tunnel::default_setup;
using velkor::tunnel::log_tail;
using velkor::tunnel::marker_for;
using velkor::tunnel::OpenRequest;
using velkor::tunnel::PersistedTunnel;
using velkor::tunnel::port_is_free;
using velkor::tunnel::SshTunnelManager;
using velkor::tunnel::TunnelInfo;
using velkor::tunnel::TunnelSetup;
using velkor::tunnel::TunnelTimings;

using Tunnels = bridge::State<SshTunnelManager>;

// An absent `key_path`, `local_port` or `ssh_port` is passed on as absent, so any default for it
// is the manager's choice.
Result<TunnelInfo> ssh_open_tunnel(std::string session_id, std::string remote_host, std::uint16_t remote_port,
                                   std::string username, std::string password, std::optional<bridge::PathArg> key_path,
                                   std::optional<std::uint16_t> local_port, std::optional<std::uint16_t> ssh_port,
                                   Tunnels tunnel_state);
Result<void> ssh_close_tunnel(std::string tunnel_id, Tunnels tunnel_state);
Result<std::vector<TunnelInfo>> ssh_list_tunnels(Tunnels tunnel_state);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::tunnel
