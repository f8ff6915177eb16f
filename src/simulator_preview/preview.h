#pragma once
// What the preview commands do with the one running preview: start one (Android through the
// scrcpy helper, iOS through idb's video stream), stop it and clean up on its host, add viewers,
// forward input, take screenshots and boot devices. The command group hands in how an SSH
// session id becomes a connection; everything else is here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/result.h"
#include "simulator_preview/session.h"
#include "simulator_preview/transport.h"

namespace velkor::simulator_preview::preview {

using session::PreviewSlot;
using session::SimPreviewInfo;
using session::SimPreviewOptions;

// An SSH session id to its live connection, or "SSH session '<id>' is not connected".
using SessionLookup = std::function<Result<transport::HostTarget>(const std::string&)>;

struct Env {
  AppHandle app;
  SessionLookup lookup;
  session::Limits limits;
  // Where the helper jar is looked for; empty: beside the executable.
  std::vector<std::filesystem::path> helper_dirs;
  // Xcode's tool on an SSH host, by its absolute path; on this machine it is found on PATH.
  std::string remote_xcrun = "/usr/bin/xcrun";
  // The coins of the pumps' waits.
  std::uint64_t seed = 0;
};

// Exactly "local" is this machine; any other id (the empty one, "Local") an SSH session.
Result<transport::HostTarget> host_for(const Env& env, const std::string& id);

Result<SimPreviewInfo> start(PreviewSlot& slot, const Env& env, Channel channel, const std::string& ssh_session_id,
                             const SimPreviewOptions& options);
Result<void> stop(PreviewSlot& slot, const Env& env);
Result<SimPreviewInfo> attach(PreviewSlot& slot, Channel channel);

// The commands run on a replaced or stopped preview's host; failures are ignored.
void cleanup_session(const transport::HostTarget& host, const session::SessionPlatform& platform,
                     const session::Limits& limits);
void cleanup_android(const transport::HostTarget& host, const std::string& adb, const std::string& serial,
                     const std::string& scid, std::uint16_t port, const session::Limits& limits);
std::string ios_cleanup_command(const std::string& pid_file);

// Input.
Result<void> push_control(PreviewSlot& slot, protocol::Bytes message);
Result<void> touch(PreviewSlot& slot, const Env& env, const std::string& action, std::uint32_t x, std::uint32_t y,
                   std::uint16_t width, std::uint16_t height, std::optional<float> pressure);
Result<void> key(PreviewSlot& slot, const Env& env, bool down, std::uint32_t keycode,
                 std::optional<std::uint32_t> metastate, std::optional<std::uint32_t> repeat,
                 const std::optional<std::string>& key_name);
// Android text longer than one message holds goes as several, cut at character boundaries.
Result<void> text(PreviewSlot& slot, const Env& env, const std::string& text);
Result<void> device_action(PreviewSlot& slot, const Env& env, const std::string& action);
std::optional<std::uint8_t> hid_for_android_keycode(std::uint32_t keycode);
// Pieces of at most 300 bytes, none splitting a character.
std::vector<std::string> text_pieces(std::string_view text, std::size_t max = 300);

// Session commands.
Result<std::string> screenshot(PreviewSlot& slot, const Env& env);
Result<void> boot_device(const Env& env, const std::string& udid, const std::string& ssh_session_id,
                         const std::optional<std::string>& platform, const std::optional<std::string>& avd);

}  // namespace velkor::simulator_preview::preview
