#pragma once
// The local terminals: one pseudo-terminal per terminal id, each with a drain thread that only
// reads it, a reader thread that makes what the drain read meanwhile into one "pty-output" event
// at a time, and a controller thread that writes input and resizes in the order the commands
// asked, without ever blocking on the terminal, and ends the child at once on a kill.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "pty/pty_env.h"

namespace velkor::pty {

// Where the terminal threads send their events ("pty-output", "pty-exited").
using Emitter = std::function<void(std::string_view event, const Json& payload)>;

// Asked by a terminal's reader before it reads more: true when its output may flow, false after
// waiting up to `limit` for the receivers of its output to take what they were given. While it
// answers false the reader reads nothing, so the program writing to the terminal waits, as it
// would on a real terminal; the reader asks again until output may flow or the terminal is
// killed. The layer above supplies it; no gate lets output always flow.
// `lone`: the take is a lone small one after a quiet spell (a keystroke's echo), which a gate may
// let pass while it holds a stream.
using OutputGate = std::function<bool(std::chrono::milliseconds limit, bool lone)>;

// At most this much input waits for a terminal whose program does not read it; more is refused
// with an error, never dropped and never waited for. A paste of a few MiB still fits.
inline constexpr std::size_t kInputWaitCap = 4u << 20;

class Controller;

// The session's hold on its terminal's controller (controller.h). Letting it go ends the
// controller's thread without signalling the child.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Controller> c) : c_(std::move(c)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      c_ = std::move(o.c_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { release(); }
  const std::shared_ptr<Controller>& get() const { return c_; }
  Controller* operator->() const { return c_.get(); }

 private:
  void release();
  std::shared_ptr<Controller> c_;
};

struct PtySession {
  Sender sender;
  std::string shell;
  std::string cwd;
  std::optional<std::string> account;
  std::shared_ptr<std::atomic<std::int64_t>> last_activity;
  std::uint64_t rotation_epoch = 0;
  // Set by the kill: the reader no longer waits at the gate.
  std::shared_ptr<std::atomic<bool>> killed;
};

// One Antigravity terminal as the account rotation sees it.
struct AgySession {
  std::string id;
  std::string cwd;
  std::optional<std::string> account;
  std::int64_t last_activity = 0;
  std::uint64_t rotation_epoch = 0;
};

// Milliseconds since the Unix epoch from the system clock; 0 before it.
std::int64_t now_ms();
// Where a manager reads the time of its activity stamps, in milliseconds since the Unix epoch;
// `now_ms` when empty. Tests move their own by hand to make terminals idle without waiting.
using WallClock = std::function<std::int64_t()>;
// Advanced by the account rotation when the signed-in Antigravity account changes; 1 at start.
std::atomic<std::uint64_t>& rotation_epoch();

struct SpawnRequest {
  std::string id;
  std::string shell;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  std::uint16_t cols = 120;
  std::uint16_t rows = 30;
  std::optional<EnvMap> env;
};

// What the manager asks of the rest of the core: agent names and Antigravity projects.
struct SpawnHooks {
  std::function<bool(std::string_view)> is_known_binary;
  std::function<Result<std::string>(std::string_view)> resolve_agent;
  // The project name of the Antigravity project that holds a folder.
  std::function<std::optional<std::string>(const std::string&)> antigravity_project;
};

class PtyManager {
 public:
  explicit PtyManager(SpawnHooks hooks = {}, WallClock clock = {})
      : hooks_(std::move(hooks)), clock_(std::move(clock)) {}

  // The time on this manager's clock, the one its terminals' activity is stamped with.
  std::int64_t now() const { return clock_ ? clock_() : now_ms(); }

  // Starts and registers a terminal; a known id is left running as it is, and one whose shell has
  // exited is refused until it is killed. The reader holds back while `gate` says the output is
  // not being taken.
  Result<void> spawn(Emitter emit, SpawnRequest req, OutputGate gate = {});
  // Queues input for the terminal; fails when more than kInputWaitCap bytes would wait.
  Result<void> write(std::string_view id, std::string_view data);
  Result<void> resize(std::string_view id, std::uint16_t cols, std::uint16_t rows);
  Result<void> kill(std::string_view id);
  std::vector<AgySession> agy_sessions() const;
  // Stamps a running terminal with the Antigravity account it started under.
  void set_account(std::string_view id, std::optional<std::string> account);

 private:
  SpawnHooks hooks_;
  WallClock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, PtySession> sessions_;
};

}  // namespace velkor::pty
