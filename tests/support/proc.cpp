/*
 * Reads process facts from /proc, where a process can vanish between being listed and being read.
 * Each reader therefore treats a failed open or read as an ordinary answer: none, an empty result
 * or a skipped entry. The group and account queries filter the snapshot of all_proc_stats, which
 * shares its stat parser with the query for one pid.
 */
#include "support/proc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velkor::test {

namespace {

// The fields of /proc/<pid>/stat after "pid (comm)": comm can hold spaces and parentheses, so
// they are read after the last ')'.
std::optional<std::string> stat_fields(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // For "7 (a) b) S 1 ..." the last ')' leaves " S 1 ...", while the first one would cut inside
  // the name.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return line.substr(close + 1);
}

std::optional<ProcStat> read_stat(const std::filesystem::path& file, pid_t pid) {
  auto fields = stat_fields(file);
  if (!fields) return std::nullopt;
  ProcStat s{.pid = pid};
  int ppid = 0, pgrp = 0, session = 0, tpgid = 0;
  // The leading space skips the blank after the name. A line that yields fewer than six values is
  // treated like a process that is gone.
  if (std::sscanf(fields->c_str(), " %c %d %d %d %d %d", &s.state, &ppid, &pgrp, &session, &s.tty, &tpgid) != 6)
    return std::nullopt;
  s.ppid = ppid;
  s.pgrp = pgrp;
  s.session = session;
  s.tty_pgrp = tpgid;
  return s;
}

std::optional<std::size_t> count_entries(const std::filesystem::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  // `increment(ec)` reports a folder that disappears during the walk instead of throwing, and the
  // partial count is then dropped.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  if (ec) return std::nullopt;
  return n;
}

}  // namespace

std::string command_line(pid_t pid) {
  // Read by descriptor: a process that ends while it is read fails the read with ESRCH, which a
  // stream turns into an exception; here it is only the end of its command line.
  std::string line;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return line;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The kernel ends each argument with a NUL: "sleep", "5" becomes "sleep 5 ", which callers can
  // search as one text.
  for (char& c : line) c = c == '\0' ? ' ' : c;
  return line;
}

std::optional<std::size_t> open_fd_count(pid_t pid) {
  // The listing's own descriptor is open while it reads, in every count alike.
  return count_entries(std::filesystem::path("/proc") / std::to_string(pid) / "fd");
}

std::optional<std::size_t> thread_count(pid_t pid) {
  return count_entries(std::filesystem::path("/proc") / std::to_string(pid) / "task");
}

std::set<pid_t> thread_ids(pid_t pid) {
  std::set<pid_t> out;
  std::error_code ec;
  // An error in the middle of the walk ends it, and the ids found so far are returned.
  for (std::filesystem::directory_iterator it(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec), end;
       !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
      out.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

std::optional<ProcStat> proc_stat(pid_t pid) {
  return read_stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat", pid);
}

std::vector<ProcStat> all_proc_stats() {
  std::vector<ProcStat> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    auto name = e.path().filename().string();
    // /proc also holds entries such as "meminfo"; the process folders are the ones named by a
    // number.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto s = read_stat(e.path() / "stat", static_cast<pid_t>(std::stoi(name)))) out.push_back(*s);
  }
  return out;
}

std::optional<std::size_t> resident_bytes(pid_t pid) {
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(in, line)) {
    // "VmRSS:	    1234 kB"
    if (line.starts_with("VmRSS:")) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return std::nullopt;
}

std::optional<std::chrono::milliseconds> cpu_time(pid_t pid) {
  auto fields = stat_fields(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  if (!fields) return std::nullopt;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  unsigned long long utime = 0, stime = 0;
  // The starred conversions skip eleven fields and are not counted in the result, hence 2.
  if (std::sscanf(fields->c_str(), " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
    return std::nullopt;
  }
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  // Multiplying first keeps fractions of a second: at 100 ticks a second, 150 user and 55 system
  // ticks give 2050 ms.
  return std::chrono::milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
}

std::vector<pid_t> live_group_members(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& p : all_proc_stats())
    if (p.pgrp == group && p.state != 'Z') out.push_back(p.pid);
  return out;
}

// Ownership is taken from the /proc folder of the pid. An empty `except` is found in every command
// line, so it would leave the result empty.
std::set<pid_t> account_processes(uid_t account, const std::string& except) {
  std::set<pid_t> out;
  for (const auto& p : all_proc_stats()) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(p.pid)).c_str(), &st) == 0 && st.st_uid == account && p.state != 'Z' &&
        command_line(p.pid).find(except) == std::string::npos) {
      out.insert(p.pid);
    }
  }
  return out;
}

}  // namespace velkor::test
