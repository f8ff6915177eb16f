// The WireGuard tunnel of this machine. The tunnel lives in the operating system: these commands
// keep nothing, write one configuration file and drive wg-quick and wg.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "commands/remote_access_parts.h"
#include "platform/files/files.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace velkor::commands::remote_access {

namespace fs = std::filesystem;

void to_json(Json& j, const WgClientDetection& d) {
  j = Json{{"platform", d.platform}, {"client_type", d.client_type}, {"available", d.available}, {"detail", d.detail}};
}

void to_json(Json& j, const WgStatus& s) {
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json{
      {"running", s.running},        {"interface", s.interface},          {"public_key", opt(s.public_key)},
      {"endpoint", opt(s.endpoint)}, {"allowed_ips", opt(s.allowed_ips)}, {"latest_handshake", opt(s.latest_handshake)},
      {"transfer", opt(s.transfer)}};
}

namespace {

constexpr const char* kNotInstalled = "wireguard-tools not installed — one-click install available below";
constexpr const char* kNotInstalledNoBrew =
    "wireguard-tools not installed — one-click install below will set up Homebrew + tools";
constexpr const char* kStopFailed = "wg stop failed (tunnel may already be down)";
constexpr const char* kBrewPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

Result<fs::path> wg_config_path() {
  auto dir = ssh_listener::config_dir();
  if (!dir) return fail(dir.error());
  return *dir / kWgConfigFile;
}

WgClientDetection detect() {
  const Machine m = machine();
  WgClientDetection d{m.platform, "none", false, {}};
  if (m.platform == "macos") {
    if (present(m.app_wg_quick)) {
      d = {m.platform, "wireguard-app", true, m.app_wg_quick.string()};
    } else if (auto found = which_path("wg-quick")) {
      d = {m.platform, "wg-quick", true, *found};
    } else {
      d.detail = which_path("brew") ? kNotInstalled : kNotInstalledNoBrew;
    }
  } else if (m.platform == "linux") {
    if (which_path("wg-quick")) {
      d = {m.platform, "wg-quick", true, which_path("sudo") ? "wg-quick via sudo" : "wg-quick found"};
    } else {
      d.detail = kNotInstalled;
    }
  } else {
    d.detail = fmt::format("Unsupported platform: {}", m.platform);
  }
  return d;
}

// How an elevated run ended: the first that exited 0, else the last failure.
struct Elevated {
  bool found = false;
  bool ok = false;
  std::string err;
};

// Runs `args` under pkexec, then sudo, each only when present, until one exits 0. With
// `stop_at_start_failure` a program that cannot be started or runs out of time ends the attempt
// with its error; without, the next one is tried.
Result<Elevated> elevate(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                         bool stop_at_start_failure) {
  Elevated out;
  for (const char* tool : {"pkexec", "sudo"}) {
    auto path = which_path(tool);
    if (!path) continue;
    out.found = true;
    auto r = run_bounded(*path, args, timeout);
    if (!r) {
      if (stop_at_start_failure) return fail(r.error());
      out.err = r.error();
      continue;
    }
    if (r->success()) {
      out.ok = true;
      return out;
    }
    out.err = trimmed_err(*r);
  }
  return out;
}

Result<WgStatus> read_status() {
  const Machine m = machine();
  if (detect().client_type == "none") return WgStatus{.interface = "wg0"};
  std::string wg;
  if (auto found = which_path("wg")) wg = *found;
  else if (present(m.app_wg)) wg = m.app_wg.string();
  else return fail("wg binary not found (install wireguard-tools / WireGuard for Windows)");

  auto r = run_bounded(wg, {"show"}, m.lookup_timeout);
  if (!r) return fail(r.error());
  WgStatus st = parse_wg_show(platform::utf8_lossy(r->out));
  // wg show prints nothing to a user without root, however many tunnels are up; the kernel's
  // own list of interfaces still shows ours.
  if (!st.running && present(m.interface_sysfs)) {
    st.interface = kWgInterface;
    st.running = true;
  }
  return st;
}

}  // namespace

Result<WgClientDetection> wg_detect() { return detect(); }

Result<WgStatus> wg_start(std::string config_text, AppHandle app) {
  if (config_text.find("[Interface]") == std::string::npos) {
    return fail("Invalid WireGuard config (missing [Interface] section)");
  }
  if (auto hook = command_hook(config_text)) {
    return fail(fmt::format(
        "Refused WireGuard config: {} would run a command as administrator (PreUp, PostUp, PreDown and PostDown "
        "are not accepted)",
        *hook));
  }
  // The tools come first: the file holds the tunnel's private key, which must not be left lying
  // about for a start that could never run.
  auto det = detect();
  if (!det.available) return fail(det.detail);
  auto path = wg_config_path();
  if (!path) return fail(path.error());
  // Private whatever an older file's mode was.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(config_text.data()), config_text.size());
  if (auto w = platform::replace_file(*path, bytes, 0600, platform::ExistingMode::replace); !w) return fail(w.error());
  auto up = [&]() -> Result<void> {
    const Machine m = machine();
    if (det.platform == "macos") {
      auto r = administrator_prompt(
          fmt::format("{} up {}", text::shell_quote(det.detail), text::shell_quote(path->string())));
      if (!r) return fail(r.error());
      if (!r->success()) return fail(fmt::format("wg start failed: {}", trimmed_err(*r)));
    } else if (det.platform == "linux") {
      auto line = fmt::format("wg-quick up {}", text::shell_quote(path->string()));
      auto r = elevate({"bash", "-lc", line}, m.prompt_timeout, true);
      if (!r) return fail(r.error());
      if (!r->found) return fail("Neither pkexec nor sudo is available to elevate wg-quick");
      if (!r->ok) return fail(fmt::format("wg start failed: {}", r->err));
    } else {
      return fail(fmt::format("Unsupported platform: {}", det.platform));
    }
    return {};
  }();
  if (!up) {
    // A tunnel that did not come up leaves no private key behind; one still up from an earlier
    // start keeps the file, which its stop names.
    if (!present(machine().interface_sysfs)) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
    return fail(up.error());
  }
  app.emit("wg-state-changed", Json(true));
  return read_status();
}

Result<void> wg_stop(AppHandle app) {
  auto det = detect();
  if (!det.available) return fail(det.detail);
  auto path = wg_config_path();
  if (!path) return fail(path.error());
  const Machine m = machine();
  if (det.platform == "macos") {
    auto r = administrator_prompt(
        fmt::format("{} down {}", text::shell_quote(det.detail), text::shell_quote(path->string())));
    if (!r) return fail(r.error());
    if (!r->success()) return fail(kStopFailed);
  } else if (det.platform == "linux") {
    auto line = fmt::format("wg-quick down {}", text::shell_quote(path->string()));
    auto r = elevate({"bash", "-lc", line}, m.prompt_timeout, false);
    if (!r) return fail(r.error());
    if (!r->ok) return fail(kStopFailed);
  } else {
    return fail(fmt::format("Unsupported platform: {}", det.platform));
  }
  app.emit("wg-state-changed", Json(false));
  return {};
}

Result<WgStatus> wg_status() { return read_status(); }

Result<std::optional<std::string>> wg_vpn_ip() {
  auto st = read_status();
  if (!st) return fail(st.error());
  if (!st->running) return std::optional<std::string>();
  // The peers' allowed IPs name the networks behind them (10.66.66.0 for a hub's /24), not this
  // device; its own address is in the configuration it was started from.
  if (auto path = wg_config_path()) {
    if (auto config = platform::read_regular_file(*path, 1 << 20)) {
      if (auto addr = interface_address(*config)) return addr;
    }
  }
  if (!st->allowed_ips) return std::optional<std::string>();
  return first_address(*st->allowed_ips);
}

Result<std::string> ra_install_wg_tools() {
  if (auto found = which_path("wg-quick")) return fmt::format("Already installed: {}", *found);
  const Machine m = machine();
  if (auto brew = which_path("brew")) {
    auto r = run_bounded(*brew, {"install", "wireguard-tools"}, m.install_timeout,
                         {{"PATH", kBrewPath}, {"NONINTERACTIVE", "1"}});
    if (!r) return fail(r.error());
    if (!r->success()) return fail(fmt::format("brew install wireguard-tools failed: {}", trimmed_err(*r)));
  } else if (m.platform == "linux") {
    // The distribution's package, through its own signed archive, rather than a package manager
    // fetched as a script.
    auto r = elevate({"apt-get", "install", "-y", "wireguard-tools"}, m.install_timeout, true);
    if (!r) return fail(r.error());
    if (!r->found) return fail("Neither pkexec nor sudo is available to run apt-get");
    if (!r->ok) return fail(fmt::format("apt-get install wireguard-tools failed: {}", r->err));
  } else {
    return fail("Homebrew not found — install Homebrew (https://brew.sh), then retry");
  }
  if (auto found = which_path("wg-quick")) return fmt::format("wireguard-tools installed: {}", *found);
  return fail("Installed but wg-quick not found yet — restart Velkor");
}

}  // namespace velkor::commands::remote_access
