#pragma once
// SSH terminals: the connection routine that opens a remote shell (or a tmux session) on a
// pseudo-terminal, the record of a live terminal, and the map of live terminals that the
// commands and the session tasks share.
//
// Threading: one libssh session per terminal, kept in non-blocking mode. Whoever touches the
// session holds its lease (a mutex) for one short, non-waiting operation at a time; between
// operations it waits on the socket without the lease. The terminal's session task is one
// such user, borrowers (device preview) are others; see docs/DESIGN.md, "Borrowing a live SSH
// connection".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "bridge/app_handle.h"
#include "bridge/result.h"
#include "ssh/mailbox.h"

struct ssh_session_struct;

namespace velkor::ssh {
struct ConnectionCore;
class SessionMap;
}  // namespace velkor::ssh

namespace velkor::ssh::client {

using Size = std::pair<std::uint32_t, std::uint32_t>;  // columns, rows

// A live SSH connection, shared by its terminal and by borrowers. When the last holder lets go,
// the connection is closed.
class SshConnection {
 public:
  explicit SshConnection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // Exclusive use of the libssh session for one operation. Never wait on the network while
  // holding it: poll fd() without a lease and take a new one. Releasing it wakes the terminal's
  // session task, which may have data waiting that the holder's reads took off the socket.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    ~Lease();
    // None once the connection has been disconnected.
    ssh_session_struct* session() const;

   private:
    friend class SshConnection;
    explicit Lease(ConnectionCore* core);
    ConnectionCore* core_;
    std::unique_lock<std::mutex> lock_;
  };
  Lease lease();

  // A descriptor of the connection's socket to poll for readability; valid while this lives.
  int fd() const;
  // Sends the SSH disconnect (by application) and closes the socket. Idempotent.
  void disconnect();

 private:
  std::shared_ptr<ConnectionCore> core_;
};

// How long the steps may take; tests shorten them. The texts always say 15 s.
struct Timings {
  std::chrono::milliseconds main{15000};
  std::chrono::milliseconds probe{5000};
  std::chrono::milliseconds keepalive{20000};
  std::chrono::milliseconds coalesce{8};
};

struct ConnectRequest {
  std::shared_ptr<SessionMap> sessions;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> key_path;
  // Opens an encrypted key file; only used with a key path and no password.
  std::optional<std::string> key_passphrase;
  AppHandle app;
  std::optional<std::string> tmux_session;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  Timings timings;
};

// One live SSH terminal.
class SshClient {
 public:
  SshClient();
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // Opens the terminal and starts its session task; answers the session id. On failure the
  // record is left as it was.
  Result<std::string> connect(ConnectRequest req);

  std::string session_id;
  std::shared_ptr<std::atomic<bool>> closing;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<SshConnection> connection;
  std::optional<Sender<std::string>> input;
  std::optional<Sender<Size>> resize;
  std::optional<bool> tmux;
  // The shell line starts a new shell or tmux session (not one that was already running), so
  // typing into it reaches a prompt of ours.
  bool fresh_shell = false;
};

// "vlk_" and the base's letters, digits, "-" and "_" (others as "_"), at most 48 bytes.
std::string tmux_session_name(std::string_view base);

// "{user}@{host}:{port}:{nanoseconds since the epoch}", distinct for every call of the process.
std::string make_session_id(std::string_view user, std::string_view host, std::uint16_t port);

// The mismatch recorded by the host-key check, for the connection routine to report.
struct HostKeyMismatch {
  std::string registered;
  std::string presented;
};

class HostKeyGuard {
 public:
  HostKeyGuard(std::string host, std::uint16_t port);
  void record_mismatch(std::string registered, std::string presented) const;
  std::optional<HostKeyMismatch> mismatch() const;
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

 private:
  struct Slot {
    std::mutex mu;
    std::optional<HostKeyMismatch> value;
  };
  std::string host_;
  std::uint16_t port_;
  std::shared_ptr<Slot> slot_;
};

// Accepts or rejects a presented host key (fingerprint "SHA256:...", key type, OpenSSH line)
// against the stored trust, recording a rejection in the guard.
bool check_host_key(const HostKeyGuard& guard, std::string_view fingerprint, std::string_view key_type,
                    std::string_view public_key);

}  // namespace velkor::ssh::client

namespace velkor::ssh {

// The live SSH terminals by session id. The lock is held for one lookup, insertion or removal
// at a time; records leave the map before they are destroyed, so no record's end ever runs
// under it.
class SessionMap {
 public:
  using Record = std::unique_ptr<client::SshClient>;

  void insert(const std::string& id, Record record);
  Record take(const std::string& id);
  // Runs `f` on the entry under the lock (`f` must not wait); false when there is none.
  template <class F>
  bool with(const std::string& id, F&& f) {
    std::lock_guard lock(mu_);
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    f(*it->second);
    return true;
  }
  // The connection of a registered terminal, for another subsystem to open channels on.
  Result<std::shared_ptr<client::SshConnection>> borrow(const std::string& id);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Record> map_;
};

}  // namespace velkor::ssh
