/*
 * Hands the SSH listener commands straight to the engine in velkor::ssh_listener, keeping no state
 * of its own, and enters them in the command table beside the WireGuard and desktop commands.
 */
#include "commands/remote_access.h"

#include "bridge/command_table.h"

namespace velkor::commands::remote_access {

namespace engine = velkor::ssh_listener;

// An empty port goes on as it is: no default is chosen here.
Result<SshListenerStatus> ra_ssh_listener_start(std::optional<std::uint16_t> port) { return engine::start(port); }
Result<SshListenerStatus> ra_ssh_listener_stop() { return engine::stop(); }
Result<SshListenerStatus> ra_ssh_listener_status() { return engine::status(); }
Result<SshListenerStatus> ra_ssh_listener_rotate_password() { return engine::rotate_password(); }

// Key names stand in the order of the handler's parameters, so a changed signature needs its key
// list changed too.
void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  table.add<&ra_ssh_listener_start>("ra_ssh_listener_start", Lane::Async, keys("port"));
  table.add<&ra_ssh_listener_stop>("ra_ssh_listener_stop", Lane::Async);
  table.add<&ra_ssh_listener_status>("ra_ssh_listener_status", Lane::Async);
  table.add<&ra_ssh_listener_rotate_password>("ra_ssh_listener_rotate_password", Lane::Async);
  // Administrator prompts, installations and probes wait for a person or the network.
  table.add<&wg_detect>("wg_detect", Lane::Async);
  table.add<&ra_install_wg_tools>("ra_install_wg_tools", Lane::Async);
  // The AppHandle parameter takes a key like the text does.
  table.add<&wg_start>("wg_start", Lane::Async, keys("configText", "app"));
  table.add<&wg_stop>("wg_stop", Lane::Async, keys("app"));
  table.add<&wg_status>("wg_status", Lane::Async);
  // An empty optional inside a successful Result keeps "no address" apart from a failure.
  table.add<&wg_vpn_ip>("wg_vpn_ip", Lane::Async);
  table.add<&ra_probe_desktop>("ra_probe_desktop", Lane::Async, keys("ip"));
  table.add<&ra_open_desktop>("ra_open_desktop", Lane::Async, keys("ip", "protocol", "app"));
  // The password is optional, so the handler can be called without one.
  table.add<&ra_enable_desktop_sharing>("ra_enable_desktop_sharing", Lane::Async, keys("vncPassword"));
}

}  // namespace velkor::commands::remote_access
