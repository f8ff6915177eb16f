#pragma once
// The device preview as the interface drives it: what a host can preview, the one running
// preview (start, stop, viewers, input, screenshots), device boots and the helper's upload.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/command_fwd.h"
#include "bridge/decode.h"
#include "bridge/result.h"
#include "simulator_preview/devices.h"
#include "simulator_preview/preview.h"
#include "simulator_preview/provision.h"
#include "simulator_preview/session.h"

namespace velkor::commands::ssh {
struct SshState;
}

namespace velkor::commands::sim_preview {

namespace sp = simulator_preview;

// The preview's shared state. Registered once at start-up.
struct SimPreviewState {
  simulator_preview::devices::ProbeSettings probe;
  // Every wait of a start, a pump and an input line; tests shorten them.
  sp::session::Limits limits;
  // Where the helper jar is looked for; empty: beside the executable.
  std::vector<std::filesystem::path> helper_dirs;
  // The coins of the pumps' waits.
  std::uint64_t seed = 0x5eed;
  sp::session::PreviewSlot slot;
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

Result<sp::session::SimPreviewInfo> sim_preview_start(AppHandle app, Channel channel, std::string ssh_session_id,
                                                      sp::session::SimPreviewOptions options, Preview state,
                                                      bridge::State<commands::ssh::SshState> ssh_state);
Result<void> sim_preview_stop(AppHandle app, Preview state, bridge::State<commands::ssh::SshState> ssh_state);
Result<sp::session::SimPreviewInfo> sim_preview_attach(Channel channel, Preview state);
Result<void> sim_preview_touch(std::string action, std::uint32_t x, std::uint32_t y, std::uint16_t width,
                               std::uint16_t height, std::optional<float> pressure, Preview state,
                               bridge::State<commands::ssh::SshState> ssh_state);
Result<void> sim_preview_key(bool down, std::uint32_t keycode, std::optional<std::uint32_t> metastate,
                             std::optional<std::uint32_t> repeat, std::optional<std::string> key, Preview state,
                             bridge::State<commands::ssh::SshState> ssh_state);
Result<void> sim_preview_text(std::string text, Preview state, bridge::State<commands::ssh::SshState> ssh_state);
Result<void> sim_preview_device_action(std::string action, Preview state,
                                       bridge::State<commands::ssh::SshState> ssh_state);
Result<std::string> sim_preview_screenshot(Preview state, bridge::State<commands::ssh::SshState> ssh_state);
Result<void> sim_preview_boot_device(std::string udid, std::string ssh_session_id, std::optional<std::string> platform,
                                     std::optional<std::string> avd, Preview state,
                                     bridge::State<commands::ssh::SshState> ssh_state);
Result<sp::provision::ProvisionOutcome> sim_preview_provision(std::string ssh_session_id, std::optional<bool> force,
                                                              Preview state,
                                                              bridge::State<commands::ssh::SshState> ssh_state);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::sim_preview
