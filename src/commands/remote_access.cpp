#include "commands/remote_access.h"

#include "bridge/command_table.h"

namespace velkor::commands::remote_access {

namespace engine = velkor::ssh_listener;

Result<SshListenerStatus> ra_ssh_listener_start(std::optional<std::uint16_t> port) { return engine::start(port); }
Result<SshListenerStatus> ra_ssh_listener_stop() { return engine::stop(); }
Result<SshListenerStatus> ra_ssh_listener_status() { return engine::status(); }
Result<SshListenerStatus> ra_ssh_listener_rotate_password() { return engine::rotate_password(); }

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  table.add<&ra_ssh_listener_start>("ra_ssh_listener_start", Lane::Async, keys("port"));
  table.add<&ra_ssh_listener_stop>("ra_ssh_listener_stop", Lane::Async);
  table.add<&ra_ssh_listener_status>("ra_ssh_listener_status", Lane::Async);
  table.add<&ra_ssh_listener_rotate_password>("ra_ssh_listener_rotate_password", Lane::Async);
}

}  // namespace velkor::commands::remote_access
