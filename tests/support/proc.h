#pragma once
// What /proc says of processes: enough for tests to find children, zombies and process trees.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velkor::test {

struct ProcStat {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', 'Z', ...
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  int tty = 0;         // the controlling terminal's device number, 0 without one
  pid_t tty_pgrp = 0;  // that terminal's foreground group, -1 without one
};

// One process, none when it is gone.
std::optional<ProcStat> proc_stat(pid_t pid);

// Every process visible now.
std::vector<ProcStat> all_proc_stats();

// The running processes (zombies left out) whose /proc folder `account` owns, those whose command
// line holds `except` (a server's own processes for its connections) left out.
std::set<pid_t> account_processes(uid_t account, const std::string& except);

// The processes of a group that have not ended (zombies left out).
std::vector<pid_t> live_group_members(pid_t group);

// The process's arguments joined by spaces (with one after the last), empty when it is gone or
// is a kernel thread.
std::string command_line(pid_t pid);

// How many descriptors the process holds open and how many threads it runs; none when it is gone.
std::optional<std::size_t> open_fd_count(pid_t pid);
std::optional<std::size_t> thread_count(pid_t pid);
// The ids of the process's threads, empty when it is gone.
std::set<pid_t> thread_ids(pid_t pid);

// The process's resident memory in bytes (VmRSS), none when it is gone.
std::optional<std::size_t> resident_bytes(pid_t pid);

// The CPU time the process has used so far, user and system together, none when it is gone.
std::optional<std::chrono::milliseconds> cpu_time(pid_t pid);

}  // namespace velkor::test
