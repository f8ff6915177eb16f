#pragma once
// Remote access: the built-in SSH server's commands, the WireGuard tunnel of this machine and
// the peers' desktops. Each may bind a socket, run ssh-keygen, end shells, wait for an
// administrator's password or for an installation, so all run on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/result.h"
#include "ssh_listener/ssh_listener.h"

namespace velkor {
class AppHandle;
}

namespace velkor::commands::remote_access {

using velkor::ssh_listener::SshListenerStatus;

Result<SshListenerStatus> ra_ssh_listener_start(std::optional<std::uint16_t> port);
Result<SshListenerStatus> ra_ssh_listener_stop();
Result<SshListenerStatus> ra_ssh_listener_status();
Result<SshListenerStatus> ra_ssh_listener_rotate_password();

// ---- WireGuard ---------------------------------------------------------------------------------

inline constexpr const char* kWgConfigFile = "velk-wg0.conf";
// wg-quick names the interface after the configuration file.
inline constexpr const char* kWgInterface = "velk-wg0";

struct WgClientDetection {
  std::string platform;
  std::string client_type;  // "wireguard-app", "wg-quick" or "none"
  bool available = false;
  std::string detail;  // the wg-quick found, or a hint for the user
};
void to_json(Json& j, const WgClientDetection& d);

struct WgStatus {
  bool running = false;
  std::string interface;
  std::optional<std::string> public_key;
  std::optional<std::string> endpoint;
  std::optional<std::string> allowed_ips;
  std::optional<std::string> latest_handshake;
  std::optional<std::string> transfer;
};
void to_json(Json& j, const WgStatus& s);

Result<WgClientDetection> wg_detect();
Result<std::string> ra_install_wg_tools();
Result<WgStatus> wg_start(std::string config_text, AppHandle app);
Result<void> wg_stop(AppHandle app);
Result<WgStatus> wg_status();
Result<std::optional<std::string>> wg_vpn_ip();

// ---- Desktop sharing ---------------------------------------------------------------------------

struct DesktopProbe {
  std::uint16_t port = 0;
  std::string service;  // "vnc" or "rdp"
  bool open = false;
};
void to_json(Json& j, const DesktopProbe& p);

Result<std::vector<DesktopProbe>> ra_probe_desktop(std::string ip);
Result<std::string> ra_open_desktop(std::string ip, std::string protocol, AppHandle app);
Result<std::string> ra_enable_desktop_sharing(std::optional<std::string> vnc_password);

// ---- What the group depends on of this machine -------------------------------------------------

// Where the WireGuard and desktop commands look and how long they wait. Tests point them at
// stand-ins and shorten the waits; a time-out stops the program's group and fails the command.
struct Machine {
  // The build's system: "linux" here; tests take the macOS branches by naming "macos".
  std::string platform;
  // Where `which_path` looks when `which` finds nothing.
  std::vector<std::filesystem::path> search_folders;
  // The tools inside the WireGuard application bundle (macOS).
  std::filesystem::path app_wg_quick;
  std::filesystem::path app_wg;
  // Present while the kernel has the tunnel's interface, which `wg show` hides from a user
  // without root.
  std::filesystem::path interface_sysfs;
  // Apple's Remote Management tool.
  std::filesystem::path kickstart;
  std::uint16_t vnc_port = 5900;
  std::uint16_t rdp_port = 3389;
  std::chrono::milliseconds connect_timeout{800};    // one probe connection attempt
  std::chrono::milliseconds lookup_timeout{10'000};  // which, wg show
  // An administrator prompt or elevation waits for a person; an installation downloads.
  std::chrono::milliseconds prompt_timeout{300'000};
  std::chrono::milliseconds install_timeout{900'000};
};
Machine default_machine();
Machine machine();
void set_machine(Machine m);

// The path of `name`: what `which` prints, else the first search folder holding it.
std::optional<std::string> which_path(const std::string& name);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::remote_access
