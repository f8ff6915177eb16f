// Starting a preview (Android through the scrcpy helper, iOS through idb's video stream),
// replacing the running one, stopping it, and what a stop leaves on the host: nothing.
#include <cmath>

#include <fmt/format.h>

#include "simulator_preview/idb.h"
#include "simulator_preview/preview.h"
#include "simulator_preview/provision.h"
#include "simulator_preview/toolchain.h"
#include "text/text.h"

namespace velkor::simulator_preview::preview {

namespace {

using Clock = std::chrono::steady_clock;
using session::ActiveSession;
using session::AndroidSession;
using session::IosSession;
using session::Limits;
using toolchain::HostTool;
namespace tp = transport;

// The TCP port on the host that adb forwards to the helper, when the options name none.
constexpr std::uint16_t kDefaultPort = 27183;
constexpr const char* kDeviceJar = "/data/local/tmp/scrcpy-server.jar";
// The helper's output on an SSH host: under the account's own folder, never a fixed name in a
// shared /tmp where another account could plant a link.
constexpr const char* kHostLog = "\"$HOME/.velkor/sim-preview.log\"";

// Each call gets the whole host_command limit for itself, so a sequence of commands can take
// several times as long.
Result<std::string> run(const tp::HostTarget& host, const std::string& cmd, const Limits& l) {
  return tp::exec_with_timeout(host, cmd, l.host_command);
}

// The tool's path: the option when given, else looked up on the host.
Result<std::string> tool_path(const tp::HostTarget& host, const std::optional<std::string>& given, HostTool tool,
                              const Limits& l) {
  // A blank option counts as not given and falls through to the lookup.
  if (given) {
    auto t = std::string(text::trim(*given));
    if (!t.empty()) return t;
  }
  auto found = toolchain::resolve_host_tool(host, tool, l.host_command);
  if (!found) return std::unexpected(found.error());
  // The lookup has two ways to give no path: an error when it could not be made, and an empty
  // result when the tool was not found, which is answered with the hint.
  if (!*found) return std::unexpected(std::string(toolchain::missing_hint(tool)));
  return **found;
}

// The old preview of the slot, taken out, signalled and cleaned on its host when that is reachable.
void replace_running(PreviewSlot& slot, const Env& env) {
  std::optional<ActiveSession> old;
  {
    // The lock covers only the swap. The cleanup below runs commands on the host and would
    // otherwise hold up attach, stop and a start's waits for all that time.
    std::lock_guard g(slot.mu);
    old.swap(slot.session);
  }
  if (!old) return;
  // The signal comes before the host commands, so the pumps are told to end even when the host can
  // no longer be reached.
  old->stop.send(true);
  tp::HostTarget host;
  if (old->host != "local") {
    auto h = env.lookup(old->host);
    if (!h) return;  // unreachable: dropped without cleanup
    host = *h;
  }
  cleanup_session(host, old->platform, env.limits);
}

constexpr const char* kStoppedWhilePending = "the preview was stopped before it started";

// Waits `d`, or less when a stop comes after the start saw `seen` stops: true when one did.
bool stopped_within(PreviewSlot& slot, std::uint64_t seen, std::chrono::milliseconds d) {
  // Comparing a count rather than a flag catches a stop made before the wait began and ignores
  // spurious wakeups. With seen at 4, a stop makes the count 5 and the wait returns true at once.
  std::unique_lock g(slot.mu);
  return slot.stopped.wait_for(g, d, [&] { return slot.stops != seen; });
}
// A zero wait only tests the count.
bool stopped_since(PreviewSlot& slot, std::uint64_t seen) { return stopped_within(slot, seen, {}); }

// The new session into the slot, unless a stop came while the start was pending: then it is
// ended and cleaned on its host at once, and the start fails.
Result<void> put_session(PreviewSlot& slot, ActiveSession s, std::uint64_t seen, const tp::HostTarget& host,
                         const Limits& l) {
  {
    std::lock_guard g(slot.mu);
    // The test and the store share the lock under which stop raises the count. A stop is therefore
    // either seen here, or comes later and finds the session in the slot.
    if (slot.stops == seen) {
      slot.session = std::move(s);
      return {};
    }
  }
  // Reached without the lock, as the cleanup runs host commands. The pumps already run by now, so
  // they need the signal too.
  s.stop.send(true);
  cleanup_session(host, s.platform, l);
  return std::unexpected(std::string(kStoppedWhilePending));
}

// Whether the host's adb runs at all, asked once before the boot wait: that wait reads a getprop
// that fails as nothing more than "not booted yet", so an adb that is missing or broken would
// otherwise keep the start (and every start behind it) for the whole wait. Its own words are
// the failure.
Result<void> adb_runs(const tp::HostTarget& host, const std::string& adb, const std::string& adb_path,
                      const Limits& l) {
  // The exit status travels in the output behind this marker, so that a failing adb still delivers
  // its own words. Output ending in "velkor-exit=127" gives the status 127 and everything before
  // the marker as the message.
  constexpr std::string_view kExit = "velkor-exit=";
  auto out = run(host, fmt::format("{} version 2>&1; echo \"{}$?\"", adb, kExit), l);
  if (!out) return std::unexpected(out.error());
  // The last occurrence is the one echo printed, even if the tool's own text contained the marker.
  // With no marker at all the status stays empty and counts as a failure.
  const auto at = out->rfind(kExit);
  const auto said = text::trim(std::string_view(*out).substr(0, at == std::string::npos ? out->size() : at));
  const auto status =
      at == std::string::npos ? std::string_view() : text::trim(std::string_view(*out).substr(at + kExit.size()));
  if (status == "0") return {};
  return std::unexpected(fmt::format("adb ({}) cannot run: {}", adb_path,
                                     said.empty() ? fmt::format("exit status {}", status) : std::string(said)));
}

// ---- Android --------------------------------------------------------------------------------

std::string helper_arguments(const SimPreviewOptions& o, bool control, const std::string& scid) {
  // With tunnel_forward the helper listens on the device and the host connects to it through adb's
  // forward. Audio is off, which leaves the video and control connections. Limits the caller did
  // not give are left out, so the helper's own defaults hold.
  auto args =
      fmt::format("tunnel_forward=true audio=false control={} scid={} cleanup=false", control ? "true" : "false", scid);
  if (o.max_size) args += fmt::format(" max_size={}", *o.max_size);
  if (o.video_bit_rate) args += fmt::format(" video_bit_rate={}", *o.video_bit_rate);
  if (o.max_fps) args += fmt::format(" max_fps={}", *o.max_fps);
  return args;
}

// The steps depend on each other: adb must run, the device must be booted, the jar pushed and the
// port forwarded before the helper is launched, and the helper must listen before the streams are
// opened. The session enters the slot last, with its pumps already running.
Result<SimPreviewInfo> start_android(PreviewSlot& slot, const Env& env, Channel channel, const std::string& id,
                                     const SimPreviewOptions& o, std::uint64_t seen) {
  const auto& l = env.limits;
  auto h = host_for(env, id);
  if (!h) return std::unexpected(h.error());
  const tp::HostTarget host = *h;
  const std::uint16_t port = o.port.value_or(kDefaultPort);
  // New for each start. It names the helper's socket and stands in its command line, so
  // cleanup_android can find this helper and no other.
  const auto scid = session::new_scid();
  const auto socket_name = "scrcpy_" + scid;
  const auto serial = std::string(text::trim(o.serial));
  if (serial.empty()) return std::unexpected(std::string("A device serial is required"));
  auto adb_path = tool_path(host, o.adb, HostTool::Adb, l);
  if (!adb_path) return std::unexpected(adb_path.error());
  const auto adb = toolchain::command_for(*adb_path, HostTool::Adb);
  const auto qserial = text::shell_quote(serial);
  if (auto runs = adb_runs(host, adb, *adb_path, l); !runs) return std::unexpected(runs.error());

  session::emit_stage(env.app, "boot", serial);
  const auto deadline = Clock::now() + l.boot_wait;
  for (;;) {
    auto out = run(host, fmt::format("{} -s {} shell getprop sys.boot_completed 2>/dev/null", adb, qserial), l);
    if (out && session::boot_completed(*out)) break;
    // Tested after the query, so the device is asked at least once however short the wait is.
    if (Clock::now() >= deadline) {
      return std::unexpected(fmt::format(
          "Android device {} is still booting after 150s \u2014 wait for the home screen, then start the preview again",
          serial));
    }
    // The pause between two queries, cut short by a stop. No jar, forward or helper of this start
    // exists yet, so there is nothing to clean.
    if (stopped_within(slot, seen, l.boot_step)) return std::unexpected(std::string(kStoppedWhilePending));
  }
  session::emit_stage(env.app, "stream", serial);

  const std::string device_jar = o.device_jar_path.value_or(kDeviceJar);
  const bool control = o.control.value_or(true);
  std::string host_jar;
  bool uploaded = false;
  // A jar named by the caller is taken as a path on the host and used as it stands, with uploaded
  // left false. Otherwise the bundled jar is found and provisioned on the host.
  if (o.server_jar_path && !text::trim(*o.server_jar_path).empty()) {
    host_jar = std::string(text::trim(*o.server_jar_path));
  } else {
    auto dirs = env.helper_dirs.empty() ? provision::default_helper_dirs() : env.helper_dirs;
    auto artifact = provision::resolve_bundled_artifact(dirs);
    if (!artifact) return std::unexpected(artifact.error());
    auto outcome = provision::provision(host, *artifact, false, l.host_command);
    if (!outcome) return std::unexpected(outcome.error());
    host_jar = outcome->path;
    uploaded = outcome->uploaded;
  }

  auto pushed = run(
      host, fmt::format("{} -s {} push {} {}", adb, qserial, tp::remote_path(host_jar), text::shell_quote(device_jar)),
      l);
  if (!pushed) return std::unexpected(pushed.error());
  // Success is read from adb's summary, such as "1 file pushed, 0 skipped". Output with neither
  // phrase fails the start and becomes its message.
  if (pushed->find("file pushed") == std::string::npos && pushed->find("1 file") == std::string::npos) {
    return std::unexpected("scrcpy-server push failed: " + *pushed);
  }
  auto fwd = run(
      host, fmt::format("{} -s {} forward tcp:{} localabstract:{}", adb, qserial, port, text::shell_quote(socket_name)),
      l);
  if (!fwd) return std::unexpected(fwd.error());
  // Here adb prints either nothing or the port number. For port 27183, an empty output or "27183"
  // passes, and text without that number is reported as the failure.
  if (auto t = text::trim(*fwd); !t.empty() && t.find(std::to_string(port)) == std::string_view::npos) {
    return std::unexpected("adb forward failed: " + *fwd);
  }

  // This line is for the device's shell. The version is the helper's first argument and has to
  // match the jar, because scrcpy's server refuses a client of another version.
  const auto server_line =
      fmt::format("CLASSPATH={} app_process / com.genymobile.scrcpy.Server {} {}", text::shell_quote(device_jar),
                  provision::kHelperVersion, helper_arguments(o, control, scid));
  // An empty target is this machine. The arguments go as a list with no host shell between, so the
  // serial is passed unquoted; the SSH branch needs one more layer of quoting around the whole
  // server line.
  if (!host) {
    auto launched = tp::spawn_local_detached(*adb_path, {"-s", serial, "shell", server_line});
    if (!launched) return std::unexpected(launched.error());
  } else {
    // umask 077 before the folder and the log exist: both are the account's alone.
    auto launched = run(host,
                        fmt::format("umask 077; mkdir -p \"$HOME/.velkor\"; printf '%s\\n' {} >> {}; "
                                    "nohup {} -s {} shell {} >> {} 2>&1 & echo sim-preview-started",
                                    text::shell_quote(fmt::format("--- start scid={} ---", scid)), kHostLog, adb,
                                    qserial, text::shell_quote(server_line), kHostLog),
                        l);
    // Passing this test means only that the shell took the command. The helper runs on in the
    // background, so its own failure shows in the log and in the listener probe below.
    if (!launched) return std::unexpected(launched.error());
  }

  // For failures once the helper has been launched: it removes the forward and the helper, then
  // adds the last 20 log lines to the reason. A log that cannot be read leaves that part empty.
  auto late_failure = [&](const std::string& why) -> Result<SimPreviewInfo> {
    cleanup_android(host, adb, serial, scid, port, l);
    auto tail = run(host, fmt::format("tail -n 20 {} 2>/dev/null || true", kHostLog), l);
    return std::unexpected(why + "\n--- server log ---\n" + (tail ? *tail : std::string()));
  };

  const auto probe = tp::listener_probe_command(adb, serial, socket_name);
  bool listening = false;
  // The listener is looked for on the device because connecting proves nothing: adb accepts a
  // connection on the forwarded port even when no socket stands behind it.
  for (int attempt = 1; attempt <= l.listener_probes; ++attempt) {
    auto out = run(host, probe, l);
    if (!out) return late_failure(out.error());
    auto count = tp::parse_probe_count(*out);
    // Output without a count means the probe itself failed, so trying again is pointless; its
    // first line goes into the message. A count of zero, by contrast, means not yet.
    if (!count) {
      auto nl = out->find('\n');
      auto first = out->empty() ? std::string("<empty output>") : out->substr(0, nl);
      return late_failure(fmt::format("scrcpy listener probe failed ({}): {}", probe, first));
    }
    if (*count > 0) {
      listening = true;
      break;
    }
    // No pause follows the last attempt: three probes have two pauses between them. A stop here
    // has to clean up, since the forward and the helper already exist.
    if (attempt < l.listener_probes && stopped_within(slot, seen, l.listener_step)) {
      cleanup_android(host, adb, serial, scid, port, l);
      return std::unexpected(std::string(kStoppedWhilePending));
    }
  }
  if (!listening) {
    return late_failure(fmt::format("scrcpy server did not start listening on '{}' within 10s", socket_name));
  }
  // The order matters: the helper takes the first connection as video and the second as control.
  auto video = tp::open_tcp_stream(host, "127.0.0.1", port);
  if (!video) return late_failure(video.error());
  std::optional<tp::Stream> control_stream;
  // Must agree with the control argument given to the helper, which waits for exactly the
  // connections it was told of.
  if (control) {
    auto c = tp::open_tcp_stream(host, "127.0.0.1", port);
    if (!c) return late_failure(c.error());
    control_stream.emplace(std::move(*c));
  }

  SimPreviewInfo info;
  info.preview_id = "preview-" + scid;
  info.ssh_session_id = id;
  info.serial = serial;
  info.platform = "android";
  info.port = port;
  info.control = control;
  info.server_path = host_jar;
  info.server_uploaded = uploaded;

  ActiveSession s{id, AndroidSession{}, session::StopSender{}, session::PreviewViewers{},
                  std::make_shared<session::SharedInfo>()};
  // One queue shared by the session, where input is put in, and the control pump, which sends it
  // to the device.
  auto queue = std::make_shared<session::ControlQueue>();
  auto& a = std::get<AndroidSession>(s.platform);
  a.serial = serial;
  a.scid = scid;
  a.adb = *adb_path;
  a.control.emplace(queue);
  a.port = port;
  // Attached before the pump is spawned, so that the caller's channel is there for the first
  // frame.
  s.viewers.attach(std::move(channel));
  s.info->info = info;

  // The context and the stop watches are taken from s while it is still whole; put_session moves
  // it away at the end.
  session::PumpContext ctx{env.app, s.viewers, s.info, info, s.stop.watch(), l.pump_wake, env.seed};
  session::spawn_video_pump(std::move(ctx), std::move(*video));
  if (control_stream) {
    session::spawn_control_pump(std::move(*control_stream), queue, s.stop.watch(), l.pump_wake, env.seed + 1);
  } else {
    // Without a control stream no pump will ever empty the queue, so its receiving end is closed.
    queue->close_receiver();
  }
  // A stop that came during the steps above is noticed here at the latest; put_session then ends
  // the pumps and cleans the host.
  if (auto put = put_session(slot, std::move(s), seen, host, l); !put) return std::unexpected(put.error());
  return info;
}

// ---- iOS ------------------------------------------------------------------------------------------

// The first line that begins with "{" after its leading blanks.
std::optional<std::string> json_line(std::string_view out) {
  std::size_t at = 0;
  while (at <= out.size()) {
    auto nl = out.find('\n', at);
    auto line = out.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // A line ending in CR LF leaves the CR behind after the split at LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim_start(line).starts_with("{")) return std::string(text::trim(line));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

// Rounds to the nearest whole number and then up to an even one, as 4:2:0 video wants even sides:
// 1170 at 0.5 gives 585, so 586. The clamp keeps the cast within range, and the largest value is
// not raised because it would wrap to 0.
std::uint32_t scaled(std::uint32_t v, double scale) {
  double r = std::round(static_cast<double>(v) * scale);
  r = std::clamp(r, 0.0, 4294967295.0);
  auto out = static_cast<std::uint32_t>(r);
  if (out % 2 == 1 && out < 0xFFFFFFFFu) ++out;
  return out;
}

// A companion must serve the simulator before idb can describe it, and the description gives the
// state and size from which the stream's arguments are worked out. No port or helper jar is
// needed: the video is the output of the idb command itself.
Result<SimPreviewInfo> start_ios(PreviewSlot& slot, const Env& env, Channel channel, const std::string& id,
                                 const SimPreviewOptions& o, std::uint64_t seen) {
  const auto& l = env.limits;
  auto h = host_for(env, id);
  if (!h) return std::unexpected(h.error());
  const tp::HostTarget host = *h;
  const auto udid = std::string(text::trim(o.serial));
  if (udid.empty()) return std::unexpected(std::string("A simulator UDID is required"));
  // The UDID stands in a pkill pattern below: a UDID such as "X.*" would match other programs.
  if (!idb::is_safe_udid(udid)) return std::unexpected(fmt::format("invalid simulator UDID '{}'", udid));
  // Only idb's path can be given in the options; the companion is looked up each time.
  auto idb_path = tool_path(host, o.idb, HostTool::Idb, l);
  if (!idb_path) return std::unexpected(idb_path.error());
  auto companion = tool_path(host, std::nullopt, HostTool::IdbCompanion, l);
  if (!companion) return std::unexpected(companion.error());
  // Quoted for the shell lines built here, beginning with the one that kills a video stream left
  // over for this simulator. That line ends in "true" because finding none is normal.
  const auto qudid = text::shell_quote(udid);
  (void)run(host, fmt::format("pkill -9 -f 'video-stream --udid {}' 2>/dev/null; true", qudid), l);

  // Stage events carry the serial as the caller wrote it, while the tools get the trimmed form.
  const auto& stage_detail = o.serial;
  session::emit_stage(env.app, "companion", stage_detail);
  if (auto r = idb::ensure_companion(host, *idb_path, *companion, udid, l.host_command, l.companion_start); !r) {
    return std::unexpected(r.error());
  }
  session::emit_stage(env.app, "describe", stage_detail);
  const auto describe_args = "describe --json --udid " + qudid;
  auto described = idb::run_idb(host, l.describe, *idb_path, *companion, describe_args);
  // One repair is tried: for a failure that a new companion may cure, the stale ones are killed,
  // another is started and describe is asked again. A second failure is final.
  if (!described && idb::is_recoverable_companion_failure(described.error())) {
    session::emit_stage(env.app, "companion", stage_detail);
    idb::kill_stale_companions(host, udid, l.host_command);
    if (auto r = idb::ensure_companion(host, *idb_path, *companion, udid, l.host_command, l.companion_start); !r) {
      return std::unexpected(r.error());
    }
    session::emit_stage(env.app, "describe", stage_detail);
    described = idb::run_idb(host, l.describe, *idb_path, *companion, describe_args);
  }
  if (!described) return std::unexpected(described.error());
  // The output may hold other lines besides the JSON, so only the line that looks like an object
  // is parsed.
  auto line = json_line(*described);
  if (!line) return std::unexpected("idb describe returned no JSON: " + session::first_output_line(*described));
  auto d = session::parse_idb_describe(*line);
  if (!d) return std::unexpected("idb describe parse failed: " + d.error());
  if (text::ascii_lower(d->state) != "booted") {
    return std::unexpected(fmt::format("{} is {} \u2014 boot it in Simulator first", d->name, d->state));
  }
  if (!d->screen_dimensions) return std::unexpected(std::string("idb describe did not report screen dimensions"));
  const auto& dim = *d->screen_dimensions;
  // Screen sizes come in pixels, which set the video's size, and in points, which are kept in the
  // session. Missing points become 0 and are refused below.
  const auto wp = dim.width_points.value_or(0);
  const auto hp = dim.height_points.value_or(0);
  if (dim.width == 0 || dim.height == 0 || wp == 0 || hp == 0) {
    return std::unexpected(std::string("idb describe reported an empty screen size"));
  }
  const auto longest = std::max(dim.width, dim.height);
  std::uint32_t vw = dim.width, vh = dim.height;
  std::optional<double> scale;
  // The picture is only ever shrunk; a limit of zero, or one not below the longer side, leaves it
  // at full size.
  if (o.max_size && *o.max_size != 0 && *o.max_size < longest) {
    // For a 1179 x 2556 screen and a limit of 1280 the scale is about 0.5008, giving 590 x 1280.
    // The lower bound can overrule the limit: 100 would need 0.039, gets 0.1, and the longer side
    // becomes 256.
    scale = std::clamp(static_cast<double>(*o.max_size) / static_cast<double>(longest), 0.1, 1.0);
    vw = scaled(dim.width, *scale);
    vh = scaled(dim.height, *scale);
  }
  // A rate outside 1 to 120 is replaced, not clamped: 240 gives 30.
  const std::uint32_t fps = (o.max_fps && *o.max_fps >= 1 && *o.max_fps <= 120) ? *o.max_fps : 30;
  auto stream_args = fmt::format("video-stream --udid {} --format h264 --fps {}", qudid, fps);
  if (scale) stream_args += fmt::format(" --scale-factor {:.4f}", *scale);
  const auto token = session::new_token();
  // The only link between this start and its later cleanup. The token gives each stream its own
  // file, so ending one does not touch another.
  const auto pid_file = fmt::format("/tmp/tarnix-idb-{}.pid", token);

  session::emit_stage(env.app, "stream", stage_detail);
  // The shell writes its own process id and then exec puts the command in its place under the same
  // id, so the signals of ios_cleanup_command reach the stream and not a parent shell.
  const auto script = fmt::format("echo $$ > {}; exec {} {}", text::shell_quote(pid_file),
                                  idb::idb_prefix(*idb_path, *companion), stream_args);
  // A second layer of quoting, since the script passes through the host's shell first. Naming sh
  // also makes the script independent of the account's login shell.
  const auto command = "sh -c " + text::shell_quote(script);
  Result<tp::Stream> stream = host ? tp::open_exec_stream(host, command) : tp::local_child_stream(command);
  if (!stream) {
    // Only a remote time-out is reworded, to point at the SSH session; other errors pass through
    // unchanged.
    if (host && stream.error().find("timed out after") != std::string::npos) {
      return std::unexpected(
          fmt::format("remote stream '{}' did not open within 20s (the SSH session is not answering)", command));
    }
    return std::unexpected(stream.error());
  }

  SimPreviewInfo info;
  info.preview_id = "preview-ios-" + token;
  info.ssh_session_id = id;
  info.serial = udid;
  info.platform = "ios";
  // No port is forwarded for iOS.
  info.port = 0;
  info.device_name = d->name;
  // Codec and size are known before the first frame, because this start asked for H.264 and worked
  // out the scaled size itself.
  info.codec = "h264";
  info.width = vw;
  info.height = vh;
  info.control = o.control.value_or(true);

  ActiveSession s{id, IosSession{}, session::StopSender{}, session::PreviewViewers{},
                  std::make_shared<session::SharedInfo>()};
  auto& i = std::get<IosSession>(s.platform);
  i.udid = udid;
  i.idb = *idb_path;
  i.companion = *companion;
  // All that cleanup_session needs to end an iOS preview.
  i.pid_file = pid_file;
  i.width_points = wp;
  i.height_points = hp;
  s.viewers.attach(std::move(channel));
  s.info->info = info;
  session::PumpContext ctx{env.app, s.viewers, s.info, info, s.stop.watch(), l.pump_wake, env.seed};
  session::spawn_ios_video_pump(std::move(ctx), std::move(*stream));
  if (auto put = put_session(slot, std::move(s), seen, host, l); !put) return std::unexpected(put.error());
  return info;
}

}  // namespace

// "local" gives an empty target, which the code here reads as this machine; any other id is looked
// up, and a failed lookup is the caller's error.
Result<tp::HostTarget> host_for(const Env& env, const std::string& id) {
  if (id == "local") return tp::HostTarget{};
  return env.lookup(id);
}

// The running preview is ended before the options are looked at, so a start that then fails, even
// for an unknown platform, leaves no preview at all.
Result<SimPreviewInfo> start(PreviewSlot& slot, const Env& env, Channel channel, const std::string& id,
                             const SimPreviewOptions& o) {
  // The stops so far: one after this is a stop of this start, also while it waits for its turn.
  std::uint64_t seen = 0;
  {
    std::lock_guard g(slot.mu);
    seen = slot.stops;
  }
  // One start at a time: a second one running beside it would put a session into the slot that
  // this one then drops, its helper, forward or stream left running.
  std::lock_guard one(slot.starting);
  // The wait for the lock can last as long as another start, so a stop made meanwhile is honoured
  // before the running preview is touched.
  if (stopped_since(slot, seen)) return std::unexpected(std::string(kStoppedWhilePending));
  // The old preview must go first: both may use the default port, and the old cleanup, which
  // removes the forward by port, would otherwise take away the new one.
  replace_running(slot, env);
  auto platform = text::ascii_lower(text::trim(o.platform.value_or("")));
  if (platform.empty()) platform = "android";
  if (platform == "android") return start_android(slot, env, std::move(channel), id, o, seen);
  if (platform == "ios") return start_ios(slot, env, std::move(channel), id, o, seen);
  return std::unexpected(fmt::format("unknown preview platform '{}'", platform));
}

// Does not take the starting lock, so it can interrupt a pending start instead of waiting behind
// it. With no preview running it still succeeds.
Result<void> stop(PreviewSlot& slot, const Env& env) {
  // A start still pending ends at its next wait, or puts no session.
  {
    std::lock_guard g(slot.mu);
    // Raised under the lock so that a waiter cannot miss it between testing the count and falling
    // asleep. It also has to come before the slot is emptied: a start that stores its session
    // earlier is taken out below, and a later one sees the new count.
    ++slot.stops;
  }
  slot.stopped.notify_all();
  replace_running(slot, env);
  return {};
}

// Adds a viewer to the running preview without restarting it. The slot's lock is taken before the
// info's, an order other code holding both must keep; the info is copied out under its own lock
// because the pump shares that record.
Result<SimPreviewInfo> attach(PreviewSlot& slot, Channel channel) {
  std::lock_guard g(slot.mu);
  if (!slot.session) return std::unexpected(std::string("no active simulator preview"));
  slot.session->viewers.attach(std::move(channel));
  std::lock_guard gi(slot.session->info->mu);
  return slot.session->info->info;
}

// Expects adb as a command ready for the shell, but the serial unquoted. The two commands are
// independent and their failures are ignored, so a forward that is already gone does not keep the
// helper from being killed. The pushed jar stays on the device.
void cleanup_android(const tp::HostTarget& host, const std::string& adb, const std::string& serial,
                     const std::string& scid, std::uint16_t port, const Limits& l) {
  const auto q = text::shell_quote(serial);
  (void)run(host, fmt::format("{} -s {} forward --remove tcp:{} >/dev/null 2>&1 || true", adb, q, port), l);
  (void)run(
      host,
      fmt::format("{} -s {} shell pkill -f {} >/dev/null 2>&1 || true", adb, q, text::shell_quote("scid=" + scid)), l);
}

// Asks the stream to end with INT, looks up to ten times at 0.1 s intervals whether it has gone,
// about a second in all, then sends TERM and deletes the file. Without the file it does nothing,
// so running it twice does no harm.
std::string ios_cleanup_command(const std::string& pid_file) {
  const auto f = text::shell_quote(pid_file);
  return fmt::format(
      "if [ -f {0} ]; then pid=$(cat {0}); kill -INT \"$pid\" 2>/dev/null || true; for _ in 1 2 3 4 5 6 7 8 9 10; do "
      "kill -0 \"$pid\" 2>/dev/null || break; sleep 0.1; done; kill -TERM \"$pid\" 2>/dev/null || true; rm -f {0}; fi",
      f);
}

// Used both for a replaced or stopped preview and for one refused by put_session. An Android
// session stores adb's plain path, so the shell command is built from it again here.
void cleanup_session(const tp::HostTarget& host, const session::SessionPlatform& platform, const Limits& l) {
  if (auto* a = std::get_if<AndroidSession>(&platform)) {
    cleanup_android(host, toolchain::command_for(a->adb, HostTool::Adb), a->serial, a->scid, a->port, l);
  } else {
    (void)run(host, ios_cleanup_command(std::get<IosSession>(platform).pid_file), l);
  }
}

}  // namespace velkor::simulator_preview::preview
