// The host probe: which device tools a host has and what they list.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "simulator_preview/devices.h"
#include "simulator_preview/idb.h"
#include "text/text.h"

namespace velkor::simulator_preview::devices {

namespace {

namespace process = platform::process;
using toolchain::HostTool;

// Cuts toward zero: 1500 ms is named as 1 and 900 ms as 0.
long long whole_seconds(std::chrono::milliseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// A blank override comes back empty, which sends the caller on to the tool lookup; any other is
// used trimmed.
std::optional<std::string> given(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing. Links are followed, so a link to a regular file counts.
bool is_file(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// One program of the local probe, run directly (no shell), standard output read.
struct LocalRun {
  std::optional<std::string> failure;  // could not start, or passed the bound
  int exit_code = -1;
  std::string out;
};

// A nonzero exit is not a failure here: callers that care must look at `exit_code`, which stays -1
// when `failure` is set. Output written before a timeout is given up.
LocalRun run_local(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds bound,
                   std::map<std::string, std::string> env = {}) {
  process::Options o;
  o.timeout = bound;
  o.env = std::move(env);
  o.max_out = transport::kMaxOutput;
  LocalRun r;
  auto run = process::run(program, args, o);
  if (!run) {
    r.failure = run.error();
    return r;
  }
  if (run->timed_out) {
    r.failure = fmt::format("timed out after {}s", whole_seconds(bound));
    return r;
  }
  r.exit_code = run->exit_code;
  r.out = platform::utf8_lossy(run->out);
  return r;
}

// The first line as it stands, trimmed (possibly empty): adb's AVD name comes before its "OK".
std::string head_line(std::string_view text) {
  // Unlike first_line it does not skip a blank first line: "\nOK" gives "" and not "OK", so an
  // emulator without an AVD name is not named after adb's closing word. Without a newline the
  // whole text is taken.
  auto nl = text.find('\n');
  return std::string(text::trim(text.substr(0, nl)));
}

// Runs after all Apple lists are in. Any iOS row sets `idb_available`, even one from simctl while
// idb itself was not found. With a known path but no such row, the flag stays false and no error
// is set.
void ios_availability(SimHostProbe& p) {
  const bool any_ios =
      std::any_of(p.devices.begin(), p.devices.end(), [](const SimDeviceRow& r) { return r.platform == "ios"; });
  if (any_ios) {
    p.idb_available = true;
    p.idb_error.reset();
  } else if (!p.idb_path) {
    p.idb_error = toolchain::missing_hint(HostTool::Idb);
  }
}

// Only ready emulators are asked for their AVD name. The second half of each pair is an empty
// place for it.
std::vector<std::pair<std::string, std::string>> running_rows(const std::vector<SimDeviceRow>& rows) {
  std::vector<std::pair<std::string, std::string>> ids;
  for (const auto& r : rows) {
    if (r.platform == "android" && r.emulator && r.ready) ids.emplace_back(r.id, "");
  }
  return ids;
}

SimHostProbe probe_local(const std::optional<std::string>& adb_given, const std::optional<std::string>& idb_given,
                         const ProbeSettings& s) {
  SimHostProbe p;
  auto uname = run_local("uname", {"-s"}, s.timeout);
  // If uname cannot be run at all, the name becomes "macos" and the line below counts the machine
  // as a Mac.
  p.uname = uname.failure ? "macos" : std::string(text::trim(uname.out));
  // This machine stands in for a Mac only when its uname says Darwin; elsewhere no Apple tool is
  // asked, as on an SSH host that is no Mac.
  p.is_mac = uname.failure || text::equals_ascii_nocase(p.uname, "darwin");

  auto adb = given(adb_given);
  if (!adb) adb = resolve_local_tool(HostTool::Adb, s.timeout);
  if (!adb) {
    p.adb_error = toolchain::missing_hint(HostTool::Adb);
  } else {
    p.adb_path = *adb;
    // The exit code is not consulted; the text alone decides, through adb_output_usable. A tool
    // that fails on this machine costs only its own rows or sets its error text, and the probe
    // still answers.
    auto list = run_local(*adb, {"devices", "-l"}, s.timeout);
    if (list.failure) {
      p.adb_error = fmt::format("`{} devices -l` failed: {}", *adb, *list.failure);
    } else if (!adb_output_usable(list.out)) {
      p.adb_error = fmt::format("`{} devices -l` failed: {}", *adb, first_line(list.out));
    } else {
      p.adb_available = true;
      p.devices = parse_adb_devices(list.out);
      if (auto emulator = resolve_local_tool(HostTool::Emulator, s.timeout)) {
        auto avds = run_local(*emulator, {"-list-avds"}, s.timeout);
        // Without the AVD list the running emulators are not asked for names either, and the adb
        // rows stay as they are.
        if (!avds.failure) {
          auto pairs = running_rows(p.devices);
          std::vector<std::pair<std::string, std::string>> named;
          for (auto& [id, name] : pairs) {
            // Each emulator gets the full timeout of its own, so the length of the whole probe
            // grows with their number.
            auto r = run_local(*adb, {"-s", id, "emu", "avd", "name"}, s.timeout);
            if (!r.failure) named.emplace_back(id, head_line(r.out));
          }
          merge_avds(p.devices, parse_avds(avds.out), named);
        }
      }
    }
  }
  // The Android part is complete here; the idb fields keep their defaults, with no path and no
  // error.
  if (!p.is_mac) return p;

  auto idb = given(idb_given);
  if (!idb) idb = resolve_local_tool(HostTool::Idb, s.timeout);
  if (idb) {
    p.idb_path = *idb;
    std::map<std::string, std::string> env;
    if (auto companion = resolve_local_tool(HostTool::IdbCompanion, s.timeout)) env["IDB_COMPANION"] = *companion;
    auto list = run_local(*idb, {"list-targets", "--json"}, s.timeout, env);
    if (!list.failure) add_rows(p.devices, parse_idb_targets(list.out));
  }
  // The order matters: add_rows keeps the idb row where simctl lists the same udid, and devicectl
  // comes last so that merge_rows can correct rows of both.
  auto simctl = run_local("xcrun", {"simctl", "list", "devices", "--json"}, s.timeout);
  if (!simctl.failure && simctl.exit_code == 0) add_rows(p.devices, parse_simctl_devices(simctl.out));
  auto devicectl =
      run_local("xcrun", {"devicectl", "list", "devices", "--quiet", "--json-output", "/dev/stdout"}, s.timeout);
  if (!devicectl.failure && devicectl.exit_code == 0) merge_rows(p.devices, parse_devicectl_devices(devicectl.out));
  ios_availability(p);
  return p;
}

// A setting's path as a shell word: written as it is when it needs no quotes, as the default
// "/usr/bin/xcrun" does.
std::string shell_word(const std::string& path) {
  // The test for empty is needed because all_of is true for an empty string, which must be quoted
  // to remain a word. The cast keeps isalnum defined for bytes above 127.
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-';
  });
  return plain ? path : text::shell_quote(path);
}

// A failure of uname, of the adb lookup, of the device list or of the AVD list ends the probe with
// its error. From the idb step on, a failed command only means fewer rows.
Result<SimHostProbe> probe_remote(const transport::HostTarget& host, const std::optional<std::string>& adb_given,
                                  const std::optional<std::string>& idb_given, const ProbeSettings& s) {
  auto run = [&](const std::string& line) { return transport::exec_with_timeout(host, line, s.timeout); };
  SimHostProbe p;
  auto uname = run("uname -s");
  if (!uname) return std::unexpected(uname.error());
  p.uname = *uname;
  p.is_mac = text::equals_ascii_nocase(p.uname, "darwin");

  auto adb = given(adb_given);
  if (!adb) {
    auto found = toolchain::resolve_host_tool(host, HostTool::Adb, s.timeout);
    // Two levels: an error means the lookup itself failed and is returned, while a lookup that
    // found nothing leaves `adb` empty and becomes the missing hint below.
    if (!found) return std::unexpected(found.error());
    adb = *found;
  }
  if (!adb) {
    p.adb_error = toolchain::missing_hint(HostTool::Adb);
  } else {
    p.adb_path = *adb;
    const auto adb_cmd = toolchain::command_for(adb, HostTool::Adb);
    // The redirect brings the shell's "command not found" into the text that adb_output_usable
    // reads, and "|| true" ends the line with status 0 even when adb fails.
    auto list = run(adb_cmd + " devices -l 2>&1 || true");
    if (!list) return std::unexpected(list.error());
    if (!adb_output_usable(*list)) {
      p.adb_error = fmt::format("`{} devices -l` failed on the host: {}", *adb, first_line(*list));
    } else {
      p.adb_available = true;
      p.devices = parse_adb_devices(*list);
      auto emulator = toolchain::resolve_host_tool(host, HostTool::Emulator, s.timeout);
      // A failed lookup and a missing emulator are treated alike: the adb rows stand without AVD
      // names.
      if (emulator && *emulator) {
        auto avds = run(toolchain::command_for(*emulator, HostTool::Emulator) + " -list-avds 2>/dev/null || true");
        if (!avds) return std::unexpected(avds.error());
        std::vector<std::pair<std::string, std::string>> named;
        for (auto& [id, name] : running_rows(p.devices)) {
          // The serial becomes part of a shell line and is therefore quoted. `head -1` does what
          // head_line does locally, leaving out the "OK".
          auto r = run(fmt::format("{} -s {} emu avd name 2>/dev/null | head -1", adb_cmd, text::shell_quote(id)));
          named.emplace_back(id, r ? std::string(text::trim(*r)) : std::string());
        }
        merge_avds(p.devices, parse_avds(*avds), named);
      }
    }
  }
  if (!p.is_mac) return p;

  auto idb = given(idb_given);
  if (!idb) {
    auto found = toolchain::resolve_host_tool(host, HostTool::Idb, s.timeout);
    // In contrast to adb, a failed lookup counts as not found, since simctl and devicectl can
    // still list devices.
    if (found) idb = *found;
  }
  if (idb) {
    p.idb_path = *idb;
    std::optional<std::string> companion;
    if (auto found = toolchain::resolve_host_tool(host, HostTool::IdbCompanion, s.timeout); found) companion = *found;
    // Error output is merged in so that is_stale_companion_error can see it; parse_idb_targets
    // passes over the lines that are not JSON objects.
    const std::string args = "list-targets --json 2>&1 || true";
    const std::string line =
        companion ? idb::idb_command(*idb, *companion, args) : text::shell_quote(*idb) + " " + args;
    auto first = run(line);
    if (first) {
      std::string out = *first;
      // One retry only, after the stale companions are stopped. If the second run fails, the empty
      // text gives no rows.
      if (idb::is_stale_companion_error(out)) {
        idb::kill_stale_companions(host, "", s.timeout);
        auto again = run(line);
        out = again ? *again : std::string();
      }
      add_rows(p.devices, parse_idb_targets(out));
    }
  }
  // Error output is discarded for both xcrun commands because their parsers need the whole text to
  // be one JSON document. With "|| true" hiding the exit status, a failed run shows only as text
  // that gives no rows.
  const auto xcrun = shell_word(s.remote_xcrun);
  if (auto simctl = run(xcrun + " simctl list devices --json 2>/dev/null || true")) {
    add_rows(p.devices, parse_simctl_devices(*simctl));
  }
  if (auto devicectl = run(xcrun + " devicectl list devices --quiet --json-output /dev/stdout 2>/dev/null || true")) {
    merge_rows(p.devices, parse_devicectl_devices(*devicectl));
  }
  ios_availability(p);
  return p;
}

}  // namespace

std::optional<std::string> resolve_local_tool(HostTool tool, std::chrono::milliseconds timeout) {
  // ANDROID_HOME is tried with all its paths before ANDROID_SDK_ROOT.
  for (const char* var : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    const char* root = std::getenv(var);
    if (!root) continue;
    for (const auto& rel : toolchain::sdk_relative_paths(tool)) {
      auto joined = (std::filesystem::path(root) / rel).string();
      if (is_file(joined)) return joined;
    }
  }
  const char* home = std::getenv("HOME");
  for (auto candidate : toolchain::fixed_candidates(tool)) {
    // No shell is involved, so "$HOME" is replaced by hand: with HOME as "/Users/me",
    // "$HOME/bin/adb" loses its first five characters and becomes "/Users/me/bin/adb".
    if (home && candidate.starts_with("$HOME")) candidate = home + candidate.substr(5);
    if (is_file(candidate)) return candidate;
  }
  auto which = run_local("which", {toolchain::command_name(tool)}, timeout);
  if (!which.failure) {
    auto t = text::trim(which.out);
    // Only an absolute path is accepted, so empty output or a message from `which` counts as not
    // found whatever the exit code.
    if (t.starts_with('/')) return std::string(t);
  }
  return std::nullopt;
}

Result<SimHostProbe> probe_host(const transport::HostTarget& host, const std::optional<std::string>& adb,
                                const std::optional<std::string>& idb, const ProbeSettings& settings) {
  if (!host) return probe_local(adb, idb, settings);
  return probe_remote(host, adb, idb, settings);
}

}  // namespace velkor::simulator_preview::devices
