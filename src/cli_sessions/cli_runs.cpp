/*
 * Keeps the running turns in one process-wide table by request id, and stops a turn by signalling
 * its processes. A guard registers the run for its own lifetime, so other threads can find it
 * meanwhile. The table's mutex and each run's own mutex are taken separately, so sending signals
 * does not block the table.
 */
#include <signal.h>

#include <thread>

#include "cli_sessions/runs.h"
#include "platform/process/process.h"

namespace velkor::cli_sessions {

CliRuns& CliRuns::instance() {
  static CliRuns runs;
  return runs;
}

void CliRuns::insert(const std::string& request_id, std::shared_ptr<CliRun> run) {
  std::lock_guard lock(mu_);
  runs_[request_id] = std::move(run);
}

void CliRuns::erase(const std::string& request_id) {
  std::lock_guard lock(mu_);
  runs_.erase(request_id);
}

// The shared pointer keeps a found run alive even if its guard erases the entry right afterwards.
std::shared_ptr<CliRun> CliRuns::find(std::string_view request_id) const {
  std::lock_guard lock(mu_);
  auto it = runs_.find(request_id);
  return it == runs_.end() ? nullptr : it->second;
}

std::size_t CliRuns::size() const {
  std::lock_guard lock(mu_);
  return runs_.size();
}

CliRunGuard::CliRunGuard(std::string request_id, std::shared_ptr<CliRun> run) : request_id_(std::move(request_id)) {
  if (!request_id_.empty()) CliRuns::instance().insert(request_id_, std::move(run));
}

CliRunGuard::~CliRunGuard() {
  if (!request_id_.empty()) CliRuns::instance().erase(request_id_);
}

namespace {

void signal_group(CliRun& run, int sig) {
  std::string mark;
  {
    // Held across both the check and the kill: once the process is reaped, its id may belong to
    // another one.
    std::lock_guard lock(run.mu);
    // Ids 0 and 1 would name this process's group or every process.
    if (!run.reaped && run.pid >= 2) {
      ::kill(-run.pid, sig);
      run.stopped = true;
    }
    mark = run.mark;
  }
  // Marked processes are found by their mark, not by an id the turn holds: no lock is needed.
  platform::process::signal_marked(mark, sig);
}

}  // namespace

// Blocks the caller for the whole pause, even if the turn ends early.
void stop_run(CliRun& run, std::chrono::milliseconds pause) {
  signal_group(run, SIGTERM);
  std::this_thread::sleep_for(pause);
  signal_group(run, SIGKILL);
}

bool run_stopped(CliRun& run) {
  std::lock_guard lock(run.mu);
  return run.stopped;
}

}  // namespace velkor::cli_sessions
