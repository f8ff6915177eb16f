#pragma once
// Processes of the local terminals: the pseudo-terminal, the child started on it in a session
// (and process group) of its own, its end, and short capturing runs for shell probes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/result.h"

namespace velkor::pty {

struct PtyPair {
  int master = -1;
  int follower = -1;
};

// A new pseudo-terminal of the given size; both ends close on exec.
Result<PtyPair> open_pty(std::uint16_t cols, std::uint16_t rows);
// Sets the window size; false when the terminal refused.
bool resize_pty(int master, std::uint16_t cols, std::uint16_t rows);

// `name` itself when it holds a "/", else the first executable `name` in the folders of `path`.
std::optional<std::string> find_program(const std::string& name, const std::string& path);

// The user's shell: $SHELL when it is valid text, else the account's shell when it can be run,
// else /bin/bash, else /bin/sh.
std::string default_shell();

// Starts `argv` with `env` on the follower side as session leader with the terminal as its
// controlling terminal. Fails with the reason the program could not be started.
Result<pid_t> spawn_on_pty(int follower, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::optional<std::string>& cwd);

// One started child. Whoever sees it end first reaps it; signals go to its process group only
// while it has not been reaped, so a reused pid is never hit.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // Reaps the child if it has ended; true once it has been reaped.
  bool try_reap();
  // Waits up to `limit` for the child to end and reaps it.
  bool reap_within(std::chrono::milliseconds limit);
  // HUP to the group, a short pause, then KILL, and reaps the child.
  void terminate();
  // The wait status of a reaped child, none before.
  std::optional<int> wait_status();

 private:
  bool signal_group(int sig);
  std::mutex mu_;
  pid_t pid_;
  bool reaped_ = false;
  std::optional<int> status_;
};

struct Captured {
  bool started = false;
  std::optional<std::string> out;  // standard output, when the run finished in time
};
// Runs `argv` (no shell) with standard input from /dev/null, standard output captured and
// standard error discarded, for at most `limit`; a run still going then is killed. Always reaped.
Captured run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace velkor::pty
