#include "commands/sim_preview.h"

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "commands/ssh.h"
#include "simulator_preview/simulator_preview.h"

namespace velkor::commands::sim_preview {

namespace sp = simulator_preview;

Result<sp::transport::HostTarget> host_for_probe(const commands::ssh::SshState& ssh, const std::string& session_id) {
  if (session_id.empty() || session_id == "local") return sp::transport::HostTarget{};
  auto c = ssh.sessions->borrow(session_id);
  if (!c) return std::unexpected(c.error());
  return *c;
}

Result<sp::devices::SimHostProbe> sim_preview_probe(std::string ssh_session_id, std::optional<std::string> adb,
                                                    std::optional<std::string> idb, commands::ssh::Ssh ssh_state,
                                                    Preview state) {
  auto host = host_for_probe(*ssh_state, ssh_session_id);
  if (!host) return std::unexpected(host.error());
  return sp::devices::probe_host(*host, adb, idb, state->probe);
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Its programs and host commands may take up to their bound each: the blocking pool, never the
  // settings lane.
  table.add<&sim_preview_probe>("sim_preview_probe", Lane::Async, keys("sshSessionId", "adb", "idb", "sshState", "state"));
}

}  // namespace velkor::commands::sim_preview
