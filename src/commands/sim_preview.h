#pragma once
// The device preview as the interface drives it: what a host can preview.
#include <optional>
#include <string>

#include "bridge/command_fwd.h"
#include "bridge/decode.h"
#include "bridge/result.h"
#include "simulator_preview/devices.h"

namespace velkor::commands::ssh {
struct SshState;
}

namespace velkor::commands::sim_preview {

// The preview's shared state. Registered once at start-up.
struct SimPreviewState {
  simulator_preview::devices::ProbeSettings probe;
};
using Preview = bridge::State<SimPreviewState>;

// "" and "local" name this machine; any other id a live SSH terminal, whose connection is
// borrowed. "LOCAL" is such an id too.
Result<simulator_preview::transport::HostTarget> host_for_probe(const commands::ssh::SshState& ssh,
                                                                const std::string& session_id);

Result<simulator_preview::devices::SimHostProbe> sim_preview_probe(std::string ssh_session_id,
                                                                   std::optional<std::string> adb,
                                                                   std::optional<std::string> idb,
                                                                   bridge::State<commands::ssh::SshState> ssh_state,
                                                                   Preview state);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::sim_preview
