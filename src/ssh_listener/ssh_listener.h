#pragma once
// The built-in SSH server: a remote user reaches a shell on this machine with a generated
// password. The module offers
//   - its two files in the application folder: the access file (the password in the stored-secret
//     form and the port) and the host key that ssh-keygen makes once;
//   - the one process-wide listener: start, stop, status and password rotation, each answering
//     an `SshListenerStatus`;
//   - per connection, password authentication and one shell on a pseudo-terminal that ends with
//     the connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::ssh_listener {

// ---- Files -------------------------------------------------------------------------------------

inline constexpr std::uint16_t kDefaultPort = 2222;
inline constexpr const char* kAccessFile = "ra-ssh-access.json";
inline constexpr const char* kHostKeyFile = "ra-ssh-host_ed25519";

struct Access {
  std::string password;  // plain text
  std::uint16_t port = kDefaultPort;
};

// The folder of the two files, made when missing.
Result<std::filesystem::path> config_dir();
// The saved password and port; a missing or unusable file is replaced by a new password and
// the default port. Never fails.
Access load_access();
Result<void> save_access(const std::string& password, std::uint16_t port);
// 24 lower-case hex digits from two random version-4 UUIDs.
std::string generate_password();
// The host key's path, made by ssh-keygen when nothing is there yet. `tool_folders` replaces the
// resolver's folders (tests run without a reachable ssh-keygen).
Result<std::filesystem::path> ensure_host_key(std::optional<std::span<const std::filesystem::path>> tool_folders = {});

// ---- Listener ----------------------------------------------------------------------------------

struct SshListenerStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string bind;
  std::uint64_t sessions = 0;
  std::string password;
  std::string detail;
};
void to_json(Json& j, const SshListenerStatus& s);

// The connection limits; tests shorten them.
struct ServerSettings {
  std::chrono::milliseconds auth_delay{250};
  int max_auth_attempts = 6;
  std::chrono::seconds idle_timeout{3600};
  std::chrono::seconds kex_timeout{30};
  // Connections not yet logged in, at most; a newer one drops the oldest, so a flood of silent
  // clients holds a fixed number of threads and descriptors and the owner still gets in. Room for
  // a burst of the owner's own logins (a script's 50 at once) that would otherwise drop one
  // another; 64 such connections hold 128 descriptors.
  std::size_t max_unauthenticated = 64;
  // From the accept to a successful login, whatever the client sends meanwhile.
  std::chrono::milliseconds login_grace{30'000};
  // After a failed accept (out of descriptors above all), which would fail again at once.
  std::chrono::milliseconds accept_pause{100};
};
void set_server_settings(const ServerSettings& settings);

Result<SshListenerStatus> start(std::optional<std::uint16_t> port);
Result<SshListenerStatus> stop();
Result<SshListenerStatus> status();
Result<SshListenerStatus> rotate_password();
// At the application's exit: stops a running listener and waits until every thread it started
// has ended, until `deadline` at most. False when some were still running then.
bool shut_down(std::chrono::steady_clock::time_point deadline);

}  // namespace velkor::ssh_listener
