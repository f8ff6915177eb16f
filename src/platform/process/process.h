#pragma once
// Running a program to its end: an argument vector (never a shell), a working folder, a few
// environment variables over the inherited ones, optional text on standard input, and both
// output streams captured up to a cap, or standard output handed on line by line as it comes.
// Every run has a time-out, after which the program's process group gets TERM, a short pause,
// then KILL; the child is always reaped. A caller may also stop a run from another thread by a
// flag of its own.
#include <atomic>
#include <chrono>
#include <expected>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spawn.h>

#include "bridge/result.h"
#include "platform/files/files.h"

namespace velkor::platform::process {

struct Options {
  // Empty: the working folder of this process.
  std::filesystem::path cwd;
  // Set over the inherited environment.
  std::map<std::string, std::string> env;
  // Standard input. None: it is /dev/null, so a read sees end of file at once.
  std::optional<std::string> input;
  // Bytes kept of each stream; what comes past a cap is still read (the program never blocks on
  // a full pipe) but dropped.
  std::size_t max_out = std::size_t{64} << 20;
  std::size_t max_err = std::size_t{1} << 20;
  // End the run as soon as `max_out` bytes of standard output are in, for callers that want only
  // the head of a long output.
  bool stop_at_max_out = false;
  // The same for standard error: a program that floods it is stopped rather than read to the end.
  bool stop_at_max_err = false;
  // A streamed run (run_lines) keeps this many bytes of a line; the rest of the line is read and
  // dropped.
  std::size_t max_line = std::size_t{1} << 20;
  std::chrono::milliseconds timeout{60'000};
  // Between TERM and KILL when the run is stopped; zero sends KILL alone, at once.
  std::chrono::milliseconds grace{200};
  // Polled every 25 ms while the run lasts: once it is true the program's group is stopped as at
  // the time-out, and the run reports itself cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // A session of its own instead of only a group: with no controlling terminal, an interactive
  // shell can neither take the user's terminal nor move jobs out of the group a stop reaches.
  bool new_session = false;
  // Standard error goes into the same pipe as standard output, so `out` holds both in the order
  // they were written (capped by `max_out`); `err` stays empty.
  bool merge_output = false;
  // Set to the system's error number when the program could not be started, for callers that
  // word the failure themselves.
  int* start_error = nullptr;
};

struct Outcome {
  // The exit code; -1 when the program did not exit by itself (a signal, or stopped by us).
  int exit_code = -1;
  // The signal that ended it, 0 when it exited.
  int signal = 0;
  bool timed_out = false;
  // Stopped by us because the caller's cancel flag was set.
  bool cancelled = false;
  // Stopped by us because `stop_at_max_out` or `stop_at_max_err` was reached.
  bool stopped_at_cap = false;
  bool out_truncated = false;
  bool err_truncated = false;
  std::string out;
  std::string err;

  bool success() const { return exit_code == 0; }
};

// Runs `program` with `args`. A program name without "/" is looked up on PATH. The run ends
// when the program exits: whatever it wrote by then is collected, while a helper it leaves behind
// (a clipboard owner, a daemon) may keep the pipes open without holding the run up. The failure
// is the system's error text of the step that could not be done, e.g. "No such file or
// directory" when the program or the working folder is missing.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options = {});

// Starts `program` with `args` and does not wait for it: a program the user keeps open (an
// editor), which shares this process's standard streams and outlives it in a session of its own.
// A name without "/" is looked up on PATH. It is reaped when it ends, so it never lingers as a
// zombie. The failure is the system's error number of a start that could not be done.
std::expected<void, int> start_detached(const std::string& program, const std::vector<std::string>& args);

// How a background service is started without waiting: a group of its own (no session: it keeps
// no terminal and is stopped through the group), standard input and output on /dev/null,
// standard error on `stderr_fd` (/dev/null when none), and no other descriptor of this process.
struct DetachedOptions {
  // Set over the inherited environment.
  std::map<std::string, std::string> env;
  int stderr_fd = -1;
};

// A program started with DetachedOptions. Its owner ends it or lets it run on: the handle neither
// waits for it nor stops it when it goes, so a service may outlive this process. Until reaped,
// the program's id (and so its group's) cannot be given to another process.
class DetachedChild {
 public:
  explicit DetachedChild(int pid) : pid_(pid) {}
  // One owner reaps it: a second handle could signal an id already given to another process.
  DetachedChild(DetachedChild&& o) noexcept : pid_(o.pid_), reaped_(std::exchange(o.reaped_, true)) {}
  DetachedChild& operator=(DetachedChild&& o) noexcept {
    pid_ = o.pid_;
    reaped_ = std::exchange(o.reaped_, true);
    return *this;
  }
  DetachedChild(const DetachedChild&) = delete;
  DetachedChild& operator=(const DetachedChild&) = delete;
  int pid() const { return pid_; }
  // Whether it has ended, without reaping it.
  bool has_exited() const;
  // KILL to its group, to itself, and to what it started outside the group; reaps it and waits
  // up to 2 s for the others to end. Once done, later calls do nothing.
  void kill_group_and_reap();

 private:
  int pid_;
  bool reaped_ = false;
};

// KILL to the group `pid` leads, to it, and to what it started outside the group (each with the
// group it leads), for a process this one did not start; nothing is waited for.
void kill_group_tree(int pid);

// Starts `program` with `args` as DetachedOptions say. The failure is the system's error number.
std::expected<DetachedChild, int> start_detached(const std::string& program, const std::vector<std::string>& args,
                                                 const DetachedOptions& options);

// A program started for an owner who reads its output as it comes and decides when it ends:
// standard input /dev/null, standard output and standard error on two pipes whose reading ends
// the owner takes (blocking), a process group of its own whose id is the program's. Nothing here
// waits for it or stops it. The owner learns of its end with `wait_exited`, which leaves it
// unreaped, so that until `reap_child` neither its id nor its group's can be given to another
// process and signalling the group stays safe; and the owner must reap it.
struct StartedChild {
  int pid = 0;
  platform::UniqueFd out;
  platform::UniqueFd err;
  // The program's standard input when `Options::input` was given (a socket, blocking), for the
  // owner to write the input into and shut down (`send_input`); /dev/null otherwise.
  platform::UniqueFd in;
  // Readable once the program has ended (pidfd); none on kernels without it.
  platform::UniqueFd exited;
};

struct ExitStatus {
  // As in Outcome: -1 with `signal` set when a signal ended it.
  int exit_code = -1;
  int signal = 0;
  bool success() const { return exit_code == 0; }
};

// Starts `program` with `args`; of `options` only cwd, env, start_error and whether `input` is
// given count. Same failures as run().
Result<StartedChild> start_child(const std::string& program, const std::vector<std::string>& args,
                                 const Options& options = {});
// Writes `input` into a started child's standard input (`StartedChild::in`) and then shuts it
// down, so the program reads its end; a program that stops reading ends the write (no SIGPIPE).
// Meant for a thread of its own: `stop_input` from another thread ends a write that waits on a
// program (or a helper holding the input) that no longer reads.
void send_input(int in, std::string_view input);
void stop_input(int in);
// Blocks until the started child has ended and tells how, leaving it unreaped; `block` false
// answers at once, nothing while it still runs. The failure is the system's error text.
Result<std::optional<ExitStatus>> wait_exited(int pid, bool block = true);
// Reaps a child that `wait_exited` saw end.
void reap_child(int pid);

// Takes one line of a streamed run's standard output; false stops the run.
using LineSink = std::function<bool(std::string_view line)>;

struct StreamOutcome {
  // As in Outcome.
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;
  bool cancelled = false;
  // The sink asked to stop; the program was stopped then (unless it had already exited).
  bool stopped = false;
  // Reading standard output failed (the system's text); the program was stopped there.
  std::optional<std::string> read_error;
  bool err_truncated = false;
  std::string err;
};

// Runs `program` as run() does, but hands each line of its standard output to `on_line` as soon
// as it has come: a line ends at "\n", which is removed together with a "\r" just before it, and
// a last line without "\n" counts. Nothing reaches the sink after it answered false, after the
// time-out or after a failed read. Same failures as run().
Result<StreamOutcome> run_lines(const std::string& program, const std::vector<std::string>& args,
                                const LineSink& on_line, const Options& options = {});

// A run's processes may leave its group and session (an agent runs a tool's command in a session
// of its own) and outlive their parents, so a run that must end them all marks them: its owner
// sets `kRunMarkVariable` to a mark of `new_run_mark` in Options::env, every process started
// from it inherits the mark, and `signal_marked` finds them wherever they are. The keeper ends
// the processes of every mark of this process when it ends, however it ends.
inline constexpr const char* kRunMarkVariable = "VELKOR_RUN_MARK";
// A mark no other run of this or another instance of the application carries.
std::string new_run_mark();
// Sends `sig` to every process of this account (other than this one) whose environment holds
// `kRunMarkVariable` set to `mark`; how many were signalled. An empty mark signals none.
std::size_t signal_marked(std::string_view mark, int sig);

// Readies `attr` for posix_spawn: the child starts with no signal blocked and every signal at
// its default, whatever this process's threads have set; `flags` adds how it is placed (its own
// group or session). The caller destroys `attr`.
void init_spawn_attr(posix_spawnattr_t& attr, short flags);

}  // namespace velkor::platform::process
