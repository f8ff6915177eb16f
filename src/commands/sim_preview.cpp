/*
 * Connects the interface's device preview commands to the preview engine. Nearly all the work is
 * delegated: a command gathers what the engine needs from the SSH state and the preview state into
 * an Env, then calls the engine function with it. Start, stop, attach, input and screenshots share
 * the one slot in SimPreviewState, which is how they meet the same running preview. Probing,
 * booting and provisioning are given no slot and work on a host instead.
 */
#include "commands/sim_preview.h"

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "commands/ssh_cmd.h"
#include "simulator_preview/simulator_preview.h"

namespace velkor::commands::sim_preview {

namespace {

// What the engine needs of the command's states: how an SSH session id becomes a connection.
sp::preview::Env env_of(const AppHandle& app, const SimPreviewState& s, commands::ssh::Ssh ssh) {
  sp::preview::Env e;
  e.app = app;
  // The lambda holds the sessions and not the Ssh handle. The borrow happens when the engine calls
  // lookup, not while the Env is built, so the connection is looked up at the moment it is needed
  // and an unknown id becomes an error there.
  e.lookup = [sessions = ssh->sessions](const std::string& id) -> Result<sp::transport::HostTarget> {
    auto c = sessions->borrow(id);
    if (!c) return std::unexpected(c.error());
    return *c;
  };
  e.limits = s.limits;
  e.helper_dirs = s.helper_dirs;
  // Of the probe settings only this one goes into the Env; the rest are used by sim_preview_probe
  // alone, which passes them on directly.
  e.remote_xcrun = s.probe.remote_xcrun;
  e.seed = s.seed;
  return e;
}

}  // namespace

Result<sp::transport::HostTarget> host_for_probe(const commands::ssh::SshState& ssh, const std::string& session_id) {
  // The default HostTarget stands for this machine. Returning it before the sessions are touched
  // lets local work go on without any SSH session. The comparison is exact and case matters.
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
  // Only the host, the two optional tool arguments and the probe settings are passed, so probing
  // neither needs nor changes the slot of a running preview.
  return sp::devices::probe_host(*host, adb, idb, state->probe);
}

Result<sp::session::SimPreviewInfo> sim_preview_start(AppHandle app, Channel channel, std::string ssh_session_id,
                                                      sp::session::SimPreviewOptions options, Preview state,
                                                      commands::ssh::Ssh ssh_state) {
  // The channel is moved into the engine and must not be used here afterwards. Start and stop pass
  // the real app handle into the Env; the commands further down pass an empty one.
  return sp::preview::start(state->slot, env_of(app, *state, ssh_state), std::move(channel), ssh_session_id, options);
}

Result<void> sim_preview_stop(AppHandle app, Preview state, commands::ssh::Ssh ssh_state) {
  return sp::preview::stop(state->slot, env_of(app, *state, ssh_state));
}

Result<sp::session::SimPreviewInfo> sim_preview_attach(Channel channel, Preview state) {
  // Joining needs only the slot: no Env is built, so no SSH state is involved.
  return sp::preview::attach(state->slot, std::move(channel));
}

Result<void> sim_preview_touch(std::string action, std::uint32_t x, std::uint32_t y, std::uint16_t width,
                               std::uint16_t height, std::optional<float> pressure, Preview state,
                               commands::ssh::Ssh ssh_state) {
  // The empty braces give the Env a default AppHandle. Engine code reached from here must
  // therefore not count on a usable app, and a change that needs one must add it to this command's
  // parameters and keys.
  return sp::preview::touch(state->slot, env_of({}, *state, ssh_state), action, x, y, width, height, pressure);
}

Result<void> sim_preview_key(bool down, std::uint32_t keycode, std::optional<std::uint32_t> metastate,
                             std::optional<std::uint32_t> repeat, std::optional<std::string> key, Preview state,
                             commands::ssh::Ssh ssh_state) {
  // Absent optional values are passed on as absent, so any default for them is the engine's choice
  // and not made here.
  return sp::preview::key(state->slot, env_of({}, *state, ssh_state), down, keycode, metastate, repeat, key);
}

Result<void> sim_preview_text(std::string text, Preview state, commands::ssh::Ssh ssh_state) {
  return sp::preview::text(state->slot, env_of({}, *state, ssh_state), text);
}

Result<void> sim_preview_device_action(std::string action, Preview state, commands::ssh::Ssh ssh_state) {
  return sp::preview::device_action(state->slot, env_of({}, *state, ssh_state), action);
}

Result<std::string> sim_preview_screenshot(Preview state, commands::ssh::Ssh ssh_state) {
  return sp::preview::screenshot(state->slot, env_of({}, *state, ssh_state));
}

Result<void> sim_preview_boot_device(std::string udid, std::string ssh_session_id, std::optional<std::string> platform,
                                     std::optional<std::string> avd, Preview state, commands::ssh::Ssh ssh_state) {
  // No slot is passed, so a device can be booted with no preview running.
  return sp::preview::boot_device(env_of({}, *state, ssh_state), udid, ssh_session_id, platform, avd);
}

Result<sp::provision::ProvisionOutcome> sim_preview_provision(std::string ssh_session_id, std::optional<bool> force,
                                                              Preview state, commands::ssh::Ssh ssh_state) {
  auto env = env_of({}, *state, ssh_state);
  // The host is settled before the artifact is searched for, so a bad session id is reported
  // first.
  auto host = sp::preview::host_for(env, ssh_session_id);
  if (!host) return std::unexpected(host.error());
  // An empty helper_dirs means the default folders; a filled one replaces them and is not added to
  // them.
  auto artifact = sp::provision::resolve_bundled_artifact(env.helper_dirs.empty() ? sp::provision::default_helper_dirs()
                                                                                  : env.helper_dirs);
  if (!artifact) return std::unexpected(artifact.error());
  // A missing force counts as false. The bound for host commands is the same limit the Env carries
  // for the engine.
  return sp::provision::provision(*host, *artifact, force.value_or(false), env.limits.host_command);
}

// Keys follow each function's parameter order. The probe takes sshState before state, while the
// other commands that use both take state first, so entries cannot be copied between them
// unchecked.
void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Its programs and host commands may take up to their bound each: the blocking pool, never the
  // settings lane.
  table.add<&sim_preview_probe>("sim_preview_probe", Lane::Async,
                                keys("sshSessionId", "adb", "idb", "sshState", "state"));
  // Every one waits on a host command, a socket or the slot: Async, on the blocking pool.
  table.add<&sim_preview_start>("sim_preview_start", Lane::Async,
                                keys("app", "channel", "sshSessionId", "options", "state", "sshState"));
  table.add<&sim_preview_stop>("sim_preview_stop", Lane::Async, keys("app", "state", "sshState"));
  table.add<&sim_preview_attach>("sim_preview_attach", Lane::Async, keys("channel", "state"));
  table.add<&sim_preview_touch>("sim_preview_touch", Lane::Async,
                                keys("action", "x", "y", "width", "height", "pressure", "state", "sshState"));
  table.add<&sim_preview_key>("sim_preview_key", Lane::Async,
                              keys("down", "keycode", "metastate", "repeat", "key", "state", "sshState"));
  table.add<&sim_preview_text>("sim_preview_text", Lane::Async, keys("text", "state", "sshState"));
  table.add<&sim_preview_device_action>("sim_preview_device_action", Lane::Async, keys("action", "state", "sshState"));
  table.add<&sim_preview_screenshot>("sim_preview_screenshot", Lane::Async, keys("state", "sshState"));
  table.add<&sim_preview_boot_device>("sim_preview_boot_device", Lane::Async,
                                      keys("udid", "sshSessionId", "platform", "avd", "state", "sshState"));
  table.add<&sim_preview_provision>("sim_preview_provision", Lane::Async,
                                    keys("sshSessionId", "force", "state", "sshState"));
}

}  // namespace velkor::commands::sim_preview
