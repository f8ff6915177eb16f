// Input into the running preview (control messages for Android, idb ui lines for iOS), the
// device actions, screenshots and device boots.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "simulator_preview/devices.h"
#include "simulator_preview/idb.h"
#include "simulator_preview/preview.h"
#include "simulator_preview/toolchain.h"
#include "text/base64.h"
#include "text/text.h"

namespace velkor::simulator_preview::preview {

namespace {

using session::AndroidSession;
using session::IosSession;
using toolchain::HostTool;
namespace tp = transport;

// A copy of what an idb line needs, taken under the slot's lock so that the slow command can run
// without it.
struct IosTarget {
  std::string host;
  IosSession ios;
};

Result<void> run_idb_ui(const Env& env, const IosTarget& t, const std::string& sub) {
  auto host = host_for(env, t.host);
  if (!host) return std::unexpected(host.error());
  auto line =
      idb::idb_command(t.ios.idb, t.ios.companion, fmt::format("ui {} --udid {}", sub, text::shell_quote(t.ios.udid)));
  auto out = tp::exec_with_timeout(*host, line, env.limits.idb_ui);
  if (!out) return std::unexpected(out.error());
  // The command can succeed and still print a Python traceback or an error, so the output is
  // searched too, in lower case to catch "Error:" and "ERROR:" alike.
  auto low = text::ascii_lower(*out);
  if (low.find("traceback") != std::string::npos || low.find("error:") != std::string::npos) {
    return std::unexpected("idb ui failed: " + session::first_output_line(*out));
  }
  return {};
}

// The session's host and iOS data, or none for an Android preview.
Result<std::optional<IosTarget>> copy_platform(PreviewSlot& slot) {
  // No session is an error, unlike the empty optional for Android, so callers test p first and *p
  // second.
  std::lock_guard g(slot.mu);
  if (!slot.session) return std::unexpected(std::string("no active simulator preview"));
  if (auto* i = std::get_if<IosSession>(&slot.session->platform)) return IosTarget{slot.session->host, *i};
  return std::optional<IosTarget>{};
}

// This machine's xcrun from PATH, or a text naming what is missing.
Result<std::string> xcrun_for(const Env& env, const tp::HostTarget& host) {
  // A set host is an SSH host: the configured path is used there without a check, and a missing
  // tool shows up only when the command runs.
  if (host) return text::shell_quote(env.remote_xcrun);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto dir = rest.substr(0, colon);
      // Empty PATH entries, as in "/usr/bin::/bin", are passed over and not taken as the current
      // directory.
      if (!dir.empty()) {
        auto p = std::filesystem::path(dir) / "xcrun";
        if (::access(p.c_str(), X_OK) == 0) return text::shell_quote(p.string());
      }
      // The last entry has no colon after it. Going on would add 1 to npos, which wraps to 0, and
      // the same entry would be read forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::unexpected(
      std::string("xcrun not found on this machine \u2014 simulators need Xcode's command-line tools"));
}

}  // namespace

// With 299 ASCII letters and one two-byte character, t has 301 bytes: the cut starts at 300, meets
// the character's second byte and backs up to 299, so the pieces hold 299 and 2 bytes. An empty
// text gives no pieces.
std::vector<std::string> text_pieces(std::string_view t, std::size_t max) {
  std::vector<std::string> out;
  while (!t.empty()) {
    std::size_t cut = std::min(max, t.size());
    // Never inside a character: back up over continuation bytes.
    while (cut < t.size() && cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    // A long run of continuation bytes, which is not valid UTF-8, can take the cut back to 0;
    // cutting at max instead keeps the loop moving.
    if (cut == 0) cut = std::min(max, t.size());
    out.emplace_back(t.substr(0, cut));
    t.remove_prefix(cut);
  }
  return out;
}

// Takes slot.mu itself, so the callers here use it after their own locked block has ended. The
// lock keeps the session and its control channel in place during the push.
Result<void> push_control(PreviewSlot& slot, protocol::Bytes message) {
  std::lock_guard g(slot.mu);
  if (!slot.session) return std::unexpected(std::string("no active simulator preview"));
  auto* a = std::get_if<AndroidSession>(&slot.session->platform);
  if (!a) return std::unexpected(std::string("Android control message sent to an iOS preview"));
  if (!a->control) return std::unexpected(std::string("control channel is closed"));
  return a->control->push(std::move(message));
}

// Android gets each event as it comes. iOS gets nothing until the finger lifts: "down" stores the
// start in the session, "move" sends nothing, and "up" turns start and end into one swipe or tap.
Result<void> touch(PreviewSlot& slot, const Env& env, const std::string& action, std::uint32_t x, std::uint32_t y,
                   std::uint16_t width, std::uint16_t height, std::optional<float> pressure) {
  std::uint8_t code;
  if (action == "down") code = 0;
  else if (action == "move") code = 2;
  else if (action == "up") code = 1;
  else return std::unexpected(fmt::format("unknown touch action '{}'", action));
  std::optional<IosTarget> ios;
  std::optional<session::Point> started;
  {
    std::lock_guard g(slot.mu);
    if (!slot.session) return std::unexpected(std::string("no active simulator preview"));
    if (auto* i = std::get_if<IosSession>(&slot.session->platform)) {
      // Read before the next lines change it: "up" needs the start for the gesture below, yet
      // clears it so that a later touch cannot pick it up.
      started = i->touch_start;
      if (code == 0) i->touch_start = session::Point{x, y};
      if (code == 1) i->touch_start.reset();
      ios = IosTarget{slot.session->host, *i};
    }
  }
  if (!ios) {
    // Without a given pressure a lifted finger counts as 0 and a touching one as 1.
    const float p = pressure.value_or(code == 1 ? 0.0f : 1.0f);
    return push_control(slot,
                        protocol::touch_message(code, static_cast<std::uint64_t>(-2), x, y, width, height, p, 0, 0));
  }
  if (code != 1) return {};
  const auto sw = ios->ios.width_points, sh = ios->ios.height_points;
  auto [ex, ey] = protocol::to_screen_point(x, y, width, height, sw, sh);
  if (started) {
    const auto dx = static_cast<std::int64_t>(started->x) - x;
    const auto dy = static_cast<std::int64_t>(started->y) - y;
    // 144 is 12 squared, so no root is needed; the distance is in video pixels. From (100, 100) to
    // (108, 108) gives 64 + 64 = 128, a tap; to (108, 109) gives 64 + 81 = 145, a swipe. The
    // differences are signed, so a move to the right or down does not wrap.
    if (dx * dx + dy * dy >= 144) {
      auto [sx, sy] = protocol::to_screen_point(started->x, started->y, width, height, sw, sh);
      return run_idb_ui(env, *ios, fmt::format("swipe {} {} {} {} --duration 0.2", sx, sy, ex, ey));
    }
  }
  // Also reached when no "down" was recorded: the end point alone is enough for a tap.
  return run_idb_ui(env, *ios, fmt::format("tap {} {}", ex, ey));
}

// The results are the codes that ios_hid_keycode uses for named keys: 66 gives 40, listed there as
// "Enter". Other keycodes give none.
std::optional<std::uint8_t> hid_for_android_keycode(std::uint32_t k) {
  switch (k) {
    case 3: return 74;
    case 19: return 82;
    case 20: return 81;
    case 21: return 80;
    case 22: return 79;
    case 61: return 43;
    case 62: return 44;
    case 66: return 40;
    case 67: return 42;
    case 92: return 75;
    case 93: return 78;
    case 111: return 41;
    case 112: return 76;
    case 123: return 77;
    default: return std::nullopt;
  }
}

Result<void> key(PreviewSlot& slot, const Env& env, bool down, std::uint32_t keycode,
                 std::optional<std::uint32_t> metastate, std::optional<std::uint32_t> repeat,
                 const std::optional<std::string>& key_name) {
  auto p = copy_platform(slot);
  if (!p) return std::unexpected(p.error());
  if (!*p) {
    return push_control(slot,
                        protocol::keycode_message(down ? 0 : 1, keycode, repeat.value_or(0), metastate.value_or(0)));
  }
  // On iOS the key line goes out on the press, so a release sends nothing. Repeat and meta state
  // are not passed on either.
  if (!down) return {};
  std::optional<std::uint8_t> code;
  // The key's name is tried first; the Android keycode is the fallback for an absent or unlisted
  // name.
  if (key_name) code = protocol::ios_hid_keycode(*key_name);
  if (!code) code = hid_for_android_keycode(keycode);
  // A key without an iOS code is dropped and counts as success.
  if (!code) return {};
  return run_idb_ui(env, **p, fmt::format("key {}", *code));
}

Result<void> text(PreviewSlot& slot, const Env& env, const std::string& t) {
  // Comes before the session is looked at, so an empty text succeeds even without a preview.
  if (t.empty()) return {};
  auto p = copy_platform(slot);
  if (!p) return std::unexpected(p.error());
  if (*p) return run_idb_ui(env, **p, "text -- " + text::shell_quote(t));
  // One message carries 300 bytes: a longer text goes as several, in order, none cut inside a
  // character, so nothing of it is lost.
  for (const auto& piece : text_pieces(t)) {
    // Stops at the first failure; the pieces before it have already been pushed.
    if (auto r = push_control(slot, protocol::text_message(piece)); !r) return r;
  }
  return {};
}

Result<void> device_action(PreviewSlot& slot, const Env& env, const std::string& raw) {
  const auto action = text::ascii_lower(text::trim(raw));
  // Past this check the last case of each platform needs no test of its own: on Android what is
  // neither "home" nor "lock" is "rotate", on iOS what is not "home" is "lock".
  if (action != "home" && action != "lock" && action != "rotate") {
    return std::unexpected(fmt::format("unknown device action '{}'", action));
  }
  std::string line, host_id;
  {
    // Under the lock the line is only built; it runs after the block, so a slow host does not hold
    // up others who need the slot.
    std::lock_guard g(slot.mu);
    if (!slot.session) return std::unexpected(std::string("no active simulator preview"));
    host_id = slot.session->host;
    if (auto* a = std::get_if<AndroidSession>(&slot.session->platform)) {
      const auto adb = toolchain::command_for(a->adb, HostTool::Adb);
      const auto s = text::shell_quote(a->serial);
      if (action == "home") {
        line = fmt::format("{} -s {} shell input keyevent 3", adb, s);
      } else if (action == "lock") {
        line = fmt::format("{} -s {} shell input keyevent 26", adb, s);
      } else {
        // Counts 0, 1, 2, 3 and back to 0. The line switches auto-rotation off first, because
        // Android follows user_rotation only while accelerometer_rotation is 0.
        a->rotation = (a->rotation + 1) % 4;
        line = fmt::format(
            "{0} -s {1} shell settings put system accelerometer_rotation 0 && {0} -s {1} shell settings "
            "put system user_rotation {2}",
            adb, s, a->rotation);
      }
    } else {
      const auto& i = std::get<IosSession>(slot.session->platform);
      if (action == "rotate") {
        return std::unexpected(
            std::string("Rotation is not available for Apple simulators \u2014 use the Simulator app"));
      }
      line = idb::idb_command(
          i.idb, i.companion,
          fmt::format("ui button {} --udid {}", action == "home" ? "HOME" : "LOCK", text::shell_quote(i.udid)));
    }
  }
  auto host = host_for(env, host_id);
  if (!host) return std::unexpected(host.error());
  auto out = tp::exec_with_timeout(*host, line, env.limits.host_command);
  if (!out) return std::unexpected(out.error());
  auto low = text::ascii_lower(*out);
  if (low.find("traceback") != std::string::npos || low.find("error") != std::string::npos) {
    return std::unexpected(fmt::format("{} failed: {}", action, session::first_output_line(*out)));
  }
  return {};
}

Result<std::string> screenshot(PreviewSlot& slot, const Env& env) {
  std::string host_id;
  session::SessionPlatform platform;
  {
    std::lock_guard g(slot.mu);
    if (!slot.session) return std::unexpected(std::string("no active simulator preview"));
    host_id = slot.session->host;
    if (auto* a = std::get_if<AndroidSession>(&slot.session->platform)) {
      // Just the two fields the command needs are copied; the control channel stays with the slot.
      AndroidSession copy;
      copy.serial = a->serial;
      copy.adb = a->adb;
      platform = std::move(copy);
    } else {
      platform = std::get<IosSession>(slot.session->platform);
    }
  }
  auto host = host_for(env, host_id);
  if (!host) return std::unexpected(host.error());
  // A new token for each shot keeps two shots taken at once from sharing a file.
  const auto path = fmt::format("/tmp/tarnix-shot-{}.png", session::new_token());
  const auto file = text::shell_quote(path);
  std::string cmd;
  if (auto* a = std::get_if<AndroidSession>(&platform)) {
    cmd = fmt::format("{} -s {} exec-out screencap -p > {}", toolchain::command_for(a->adb, HostTool::Adb),
                      text::shell_quote(a->serial), file);
  } else {
    auto xcrun = xcrun_for(env, *host);
    if (!xcrun) return std::unexpected(xcrun.error());
    cmd = fmt::format("{} simctl io {} screenshot {}", *xcrun, text::shell_quote(std::get<IosSession>(platform).udid),
                      file);
  }
  const std::string no_data = "the screenshot capture returned no data";
  if (*host) {
    // The remote image comes back as base64 in the command's output. The tool's own messages are
    // discarded so that they do not mix with it, base64 runs only after a successful capture, tr
    // joins its lines, and the last rm runs either way. A failed capture thus shows as empty
    // output.
    auto out = tp::exec_with_timeout(
        *host, fmt::format("rm -f {0}; ({1}) >/dev/null 2>&1 && base64 < {0} | tr -d '\\n'; rm -f {0}", file, cmd),
        env.limits.host_command);
    if (!out) return std::unexpected(out.error());
    if (out->empty()) return std::unexpected(no_data);
    return *out;
  }
  auto out = tp::exec_with_timeout(*host, fmt::format("({}) > {}", cmd, file), env.limits.host_command);
  if (!out) return std::unexpected(out.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("the screenshot file could not be read: {}", std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  auto bytes = ss.str();
  // The bytes are in memory by now; with the error code a failed removal does not throw and the
  // shot is still returned.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (bytes.empty()) return std::unexpected(no_data);
  return text::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> boot_device(const Env& env, const std::string& udid_raw, const std::string& ssh_session_id,
                         const std::optional<std::string>& platform, const std::optional<std::string>& avd) {
  const auto udid = std::string(text::trim(udid_raw));
  if (udid.empty()) return std::unexpected(std::string("A device id (UDID or AVD name) is required"));
  auto host = host_for(env, ssh_session_id);
  if (!host) return std::unexpected(host.error());
  const auto& l = env.limits;
  // An absent platform, or one other than "android", is treated as an Apple simulator.
  if (!(platform && *platform == "android")) {
    auto xcrun = xcrun_for(env, *host);
    if (!xcrun) return std::unexpected(xcrun.error());
    auto out =
        tp::exec_with_timeout(*host, fmt::format("{} simctl boot {}", *xcrun, text::shell_quote(udid)), l.host_command);
    if (!out) return std::unexpected(out.error());
    auto low = text::ascii_lower(*out);
    // Tested before the failures below: simctl refuses a device that already runs with a text that
    // also holds "unable to boot", and for the caller that device is booted.
    if (low.find("current state: booted") != std::string::npos) return {};
    // A host without xcrun answers "...: not found": that is no boot.
    if (low.find("error") != std::string::npos || low.find("unable to boot") != std::string::npos ||
        low.find("not found") != std::string::npos) {
      return std::unexpected("simctl boot failed: " + session::first_output_line(*out));
    }
    return {};
  }
  const auto name = std::string(text::trim(avd ? *avd : udid));
  // A given AVD name counts even when blank: it is then refused here, and the id is not tried in
  // its place. A leading "-" would be read by the emulator as an option.
  if (name.empty() || name.starts_with("-")) return std::unexpected(std::string("Invalid AVD name"));
  auto adb = toolchain::resolve_host_tool(*host, HostTool::Adb, l.host_command);
  if (!adb) return std::unexpected(adb.error());
  // Three outcomes are told apart: the lookup failed, the tool is not there, or **adb is its path.
  if (!*adb) return std::unexpected(std::string(toolchain::missing_hint(HostTool::Adb)));
  for (const auto& running :
       session::running_avd_names(*host, toolchain::command_for(**adb, HostTool::Adb), l.host_command)) {
    if (running == name) return {};
  }
  auto emulator = toolchain::resolve_host_tool(*host, HostTool::Emulator, l.host_command);
  if (!emulator) return std::unexpected(emulator.error());
  if (!*emulator) return std::unexpected(std::string(toolchain::missing_hint(HostTool::Emulator)));
  // The emulator process lives as long as the device, so it is started detached; success means
  // that it was launched, not that the boot is finished.
  if (!*host) return tp::spawn_local_detached(**emulator, {"-avd", name, "-no-window", "-no-audio"});
  auto out = tp::exec_with_timeout(*host, session::android_boot_command(**emulator, name), l.host_command);
  if (!out) return std::unexpected(out.error());
  auto low = text::ascii_lower(*out);
  if (low.find("error") != std::string::npos || low.find("not found") != std::string::npos) {
    return std::unexpected("emulator launch failed: " + session::first_output_line(*out));
  }
  return {};
}

}  // namespace velkor::simulator_preview::preview
