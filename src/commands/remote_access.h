#pragma once
// Remote access: the built-in SSH server's commands. Each may bind a socket, run ssh-keygen or
// end shells, so all run on the blocking pool.
#include <cstdint>
#include <optional>

#include "bridge/result.h"
#include "ssh_listener/ssh_listener.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::remote_access {

using velkor::ssh_listener::SshListenerStatus;

Result<SshListenerStatus> ra_ssh_listener_start(std::optional<std::uint16_t> port);
Result<SshListenerStatus> ra_ssh_listener_stop();
Result<SshListenerStatus> ra_ssh_listener_status();
Result<SshListenerStatus> ra_ssh_listener_rotate_password();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::remote_access
