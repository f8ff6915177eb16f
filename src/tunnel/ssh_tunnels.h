#pragma once
// SSH port tunnels: one system ssh process per tunnel (through sshpass when a password is given)
// forwarding a loopback port of this machine to a service the SSH host reaches. The manager keeps
// the running tunnels, a file of their process ids so that a run ended without its exit path
// leaves nothing behind at the next start, and one log per tunnel whose tail explains a failure.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "platform/process/process.h"

namespace velkor::tunnel {

// One tunnel as the interface sees it.
struct TunnelInfo {
  std::string tunnel_id;
  std::uint16_t local_port = 0;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  std::string session_id;
  bool operator==(const TunnelInfo&) const = default;
};
void to_json(Json& j, const TunnelInfo& t);

// One running tunnel process in the tunnels file.
struct PersistedTunnel {
  std::uint32_t pid = 0;
  std::string tunnel_id;
  std::string marker;
};

// "TARNIX_TUNNEL_" and the id with ASCII letters upper-cased, digits kept and every other
// character "_": it stands on the tunnel's ssh command line, where the next start finds it.
std::string marker_for(std::string_view tunnel_id);

// The last `max_chars` characters of the trimmed log, after "…" when it was longer; empty when
// the log cannot be read.
std::string log_tail(const std::filesystem::path& log, std::size_t max_chars);

// Whether a TCP listener can be bound on 127.0.0.1 at `port`; the failure is the system's error
// number.
std::expected<void, int> port_is_free(std::uint16_t port);

// How long the open waits; tests shorten them.
struct TunnelTimings {
  // For the forward to accept a connection, polled every `forward_poll`, each try bounded by
  // `connect_timeout`.
  std::chrono::milliseconds forward_deadline{20'000};
  std::chrono::milliseconds forward_poll{200};
  std::chrono::milliseconds connect_timeout{250};
  // For the remote-port probe, after which the port counts as open.
  std::chrono::milliseconds probe_deadline{25'000};
};

struct TunnelSetup {
  // tunnels.json and the log folder "tunnels".
  std::filesystem::path app_dir;
  // The trust file every tunnel and probe ssh reads and writes.
  std::filesystem::path known_hosts;
  std::optional<std::filesystem::path> ssh;
  std::optional<std::filesystem::path> sshpass;
  TunnelTimings timings;
};
// The application folder, its known-hosts file, ssh and sshpass as the tool folders have them now.
TunnelSetup default_setup();

struct OpenRequest {
  std::string session_id;
  std::string remote_host;
  std::uint16_t remote_port = 0;
  std::string username;
  std::string password;
  std::optional<std::string> key_path;
  std::optional<std::uint16_t> local_port;
  std::optional<std::uint16_t> ssh_port;
};

class SshTunnelManager {
 public:
  // Reaps the tunnels an earlier run left (those whose command line still shows their marker)
  // and empties the tunnels file. Never fails.
  SshTunnelManager();
  explicit SshTunnelManager(TunnelSetup setup);
  // Kills every tunnel process and writes "[]".
  ~SshTunnelManager();
  SshTunnelManager(const SshTunnelManager&) = delete;
  SshTunnelManager& operator=(const SshTunnelManager&) = delete;

  Result<TunnelInfo> open_tunnel(const OpenRequest& request);
  // An unknown id succeeds too.
  Result<void> close_tunnel(const std::string& tunnel_id);
  std::vector<TunnelInfo> list_tunnels() const;

  // The exit path: every tunnel process killed (one still being opened as well), "[]" written,
  // and no tunnel opened after. Idempotent.
  void shut_down();

  // Rewrites the tunnels file from the tunnels that have a process. Never fails.
  void persist();
  // A requested port that is free and no tunnel's, else the next free automatic one.
  Result<std::uint16_t> allocate_port(std::optional<std::uint16_t> requested, const std::vector<std::uint16_t>& used);

  const TunnelSetup& setup() const { return setup_; }
  std::filesystem::path tunnels_file() const { return setup_.app_dir / "tunnels.json"; }
  std::filesystem::path log_path(const std::string& tunnel_id) const;

 private:
  void reap_leftovers();
  Result<TunnelInfo> open_locked(const OpenRequest& request);

  TunnelSetup setup_;
  // Opens run one at a time: each may wait tens of seconds on a login, and holding them in line
  // keeps two from choosing the same requested port.
  std::mutex open_mu_;
  mutable std::mutex tunnels_mu_;
  std::map<std::string, TunnelInfo> tunnels_;
  std::mutex children_mu_;
  std::map<std::string, platform::process::DetachedChild> children_;
  std::mutex next_port_mu_;
  std::uint16_t next_port_ = 19000;
  // The process of the open under way, until it is registered or reaped: the exit path kills it
  // too (without reaping: its open does that).
  std::mutex starting_mu_;
  int starting_pid_ = 0;
  bool closed_ = false;
};

}  // namespace velkor::tunnel
