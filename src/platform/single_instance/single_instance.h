#pragma once
// One running instance per application folder. The first launch holds a lock and listens on a
// Unix socket (0600, in a private 0700 folder); a later launch hands its arguments over that
// socket and ends. Only a peer of the same user is heard, and a launch message has a size
// limit.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/result.h"

namespace velkor::single_instance {

// The instance's private folder, made (mode 0700) when missing: "velkor/<hash of the
// application folder>" in $XDG_RUNTIME_DIR when that is set, else "run" in the application
// folder. Refused when it is not a real folder of this user.
Result<std::filesystem::path> private_dir();

// The marker whose presence turns the next opened folders into new windows. It lives in the
// private folder; a writer calls private_dir() first so that the folder exists.
std::filesystem::path open_window_marker();

// What a launch hands to the running instance.
struct Launch {
  std::vector<std::string> args;  // the program first
  std::string cwd;
};

// `args` with this process's working folder.
Launch this_launch(std::vector<std::string> args);

struct Timing {
  // A second launch: how long the running instance's socket may take to appear, and how long
  // the running instance may take to accept the launch.
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds answer{30000};
  // The running instance: how long one launch message may take to arrive whole.
  std::chrono::milliseconds receive{2000};
};

// The first instance's door. Connections wait in the socket's queue until serve() is called.
class Listener {
 public:
  using Handler = std::function<void(const Launch&)>;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Hands each launch to `handler` on a thread of the listener, one at a time; the second
  // launch ends once the handler has returned. Call once.
  void serve(Handler handler);
  // Stops listening, removes the socket and lets the next launch become the first. Idempotent.
  void stop();

  const std::filesystem::path& socket_path() const;

  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

enum class Role {
  First,        // this process is the instance: `listener` is its door
  Forwarded,    // the running instance took the launch
  Unreachable,  // an instance runs (its lock is held) but did not take the launch in time
};

struct Claim {
  Role role = Role::First;
  std::unique_ptr<Listener> listener;
};

// Becomes the instance or hands `launch` to the running one. An error means no single
// instance can be kept here (the private folder or the socket cannot be made).
Result<Claim> claim(const Launch& launch, const Timing& timing = {});

}  // namespace velkor::single_instance
