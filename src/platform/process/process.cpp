#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/files/files.h"
#include "platform/random/random.h"

extern char** environ;

namespace velkor::platform::process {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a kill waits for the processes it cannot reap to end.
constexpr auto kTreeEndWait = 2s;

// The most of a process's environment read when looking for a run mark.
constexpr std::size_t kMaxEnvironBytes = std::size_t{4} << 20;

std::string errno_text(int err) { return std::strerror(err); }

// Reads what is there without blocking. False once the stream has ended (the descriptor is then
// closed).
bool read_some(UniqueFd& fd, std::string& into, std::size_t cap, bool& truncated) {
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      auto got = static_cast<std::size_t>(n);
      std::size_t room = into.size() < cap ? cap - into.size() : 0;
      if (got > room) truncated = true;
      into.append(buf.data(), std::min(got, room));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();  // end of output, or a broken pipe
    return false;
  }
}

// What /proc/<pid>/stat says of a process: enough to follow a tree and to tell a process from a
// later one given the same id.
struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  char state = 0;
  unsigned long long start = 0;  // clock ticks after boot
};

std::optional<ProcEntry> proc_entry(pid_t pid) {
  auto text = platform::read_regular_file(fmt::format("/proc/{}/stat", pid), 4096);
  if (!text) return std::nullopt;
  // The name is in parentheses and may hold anything, so the fields start after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcEntry e;
  e.pid = pid;
  long long ppid = 0, pgrp = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice num_threads itrealvalue starttime
  if (std::sscanf(text->c_str() + close + 1,
                  " %c %lld %lld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &e.state, &ppid,
                  &pgrp, &e.start) != 4) {
    return std::nullopt;
  }
  e.ppid = static_cast<pid_t>(ppid);
  e.pgrp = static_cast<pid_t>(pgrp);
  return e;
}

// Every process `root` started, and those they started, as they stand now.
std::vector<ProcEntry> descendants(pid_t root) {
  std::vector<ProcEntry> all;
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (auto e = proc_entry(static_cast<pid_t>(std::stol(name)))) all.push_back(*e);
  }
  std::vector<ProcEntry> out;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& e : all) {
      if (e.ppid == parent && e.pid != root) {
        out.push_back(e);
        parents.push_back(e.pid);
      }
    }
  }
  return out;
}

// Whether the process named by `e` still runs: the id not given to another, and not a zombie.
bool still_running(const ProcEntry& e) {
  auto now = proc_entry(e.pid);
  return now && now->start == e.start && now->state != 'Z' && now->state != 'X';
}

// KILL to the group `pid` leads, to it, then to whatever it started that left the group (a
// program on a terminal of its own, as sshpass runs ssh), each with the group it leads. Those
// are listed first, while their parent still holds them. Answers them.
std::vector<ProcEntry> kill_tree(pid_t pid) {
  auto started = descendants(pid);
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  for (const auto& e : started) {
    if (!still_running(e)) continue;
    if (e.pgrp == e.pid && e.pgrp != pid) ::kill(-e.pgrp, SIGKILL);
    ::kill(e.pid, SIGKILL);
  }
  return started;
}

void group_ended(pid_t group);

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  group_ended(pid);
}

// TERM to the program's group, a short pause, then KILL. Reaps the program.
void stop_group(pid_t pid, int* status, std::chrono::milliseconds grace) {
  if (grace > 0ms) ::kill(-pid, SIGTERM);
  auto until = Clock::now() + grace;
  while (Clock::now() < until) {
    // Not reaped yet: while the program is a zombie its id cannot name another group.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    std::this_thread::sleep_for(5ms);
  }
  // Helpers of its own that ignored TERM go too.
  ::kill(-pid, SIGKILL);
  reap(pid, status);
}

// The inherited environment with `extra` set over it.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    if (!extra.contains(name)) out.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

void set_nonblocking(const UniqueFd& fd) {
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

}  // namespace

void init_spawn_attr(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

namespace {

// A started program: its id, the ends of its pipes this process keeps, and a descriptor that
// is readable once it has exited (none on old kernels without pidfd).
struct Child {
  pid_t pid = 0;
  UniqueFd out, err, in, exited;
};

// What this process started ends with it, however it goes (a signal, a crash, an exit that
// leaves a command running): a keeper, a shell that this process's exit cannot take along, holds
// the list of the groups started here and not yet reaped, learns of this process's end when its
// socket closes, and then ends every group still on the list, what their members started
// outside them (an agent's tool runs in a session of its own), and every process of the account
// that carries a run mark of this process ($1, the variable and the instance's prefix): TERM, a
// second, KILL. It is no child of this process once started (its parent shell exits at once), so
// nothing waits for it. $0 and $2 name it and this process in a process list.
constexpr const char* kKeeperScript = R"sh(( trap '' INT TERM HUP QUIT PIPE
g=' '
while IFS= read -r l; do
  case $l in
    +*) g="$g${l#+} " ;;
    -*) i=${l#-}; case $g in *" $i "*) g="${g%% $i *} ${g#* $i }" ;; esac ;;
  esac
done
k=' '
for f in $(grep -lsz "^$1" /proc/[0-9]*/environ 2>/dev/null); do
  p=${f#/proc/}; p=${p%/environ}
  [ -O "/proc/$p" ] && k="$k$p "
done
[ "$g$k" = '  ' ] && exit 0
t=' '
grow=1
[ "$g" = ' ' ] && grow=0
while [ $grow = 1 ]; do
  grow=0
  for f in /proc/[0-9]*/stat; do
    read -r s 2>/dev/null < "$f" || continue
    p=${s%% *}
    case $t in *" $p "*) continue ;; esac
    set -- ${s##*) }
    case "$g$t" in *" $3 "*|*" $2 "*) t="$t$p "; grow=1 ;; esac
  done
done
for sig in TERM KILL; do
  for p in $g; do kill -$sig -"$p" 2>/dev/null; done
  for p in $t $k; do kill -$sig "$p" 2>/dev/null; done
  [ $sig = TERM ] && sleep 1
done ) 0<&3 3<&- &)sh";

// This instance's part of every run mark: random, so that no other instance's marks match it.
const std::string& instance_prefix() {
  static const std::string prefix = random_uuid_hex().substr(0, 16) + "-";
  return prefix;
}

// The keeper's side in this process: the groups still running, what the keeper has been told
// of them, and the socket. Every start and reap tells it without ever blocking: a line that
// the socket does not take now waits in `out_`, and the difference between the running groups
// and what the keeper knows is sent later by a thread of its own, which also notices a keeper
// that has gone and starts another, telling it every running group. Whatever the keeper does
// (reads slowly, stops reading), the memory this costs is bounded by the running groups.
class GroupKeeper {
 public:
  // Never destroyed: a child may be reaped while statics are torn down.
  static GroupKeeper& get() {
    static auto* keeper = new GroupKeeper;
    return *keeper;
  }
  void tell(char op, pid_t group) {
    std::lock_guard lock(mu_);
    if (op == '+') live_.insert(group);
    else live_.erase(group);
    if (!started_) {
      // A group that ends needs no keeper; the first one started brings it up.
      if (op != '+') return;
      started_ = true;
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      fd_ = launch();
      if (wake_ >= 0) std::thread([this] { watch(); }).detach();
    }
    flush_locked();
    if (backlog_locked() && wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
  }

 private:
  // Lines of the difference taken at once into `out_`, at most: what one send rarely exceeds.
  static constexpr std::size_t kBatch = 256;

  bool backlog_locked() const { return fd_ >= 0 && (!out_.empty() || live_ != told_); }

  // Sends, without blocking, what the keeper has not been told yet; a keeper that has gone is
  // found here or by the watch.
  void flush_locked() {
    while (fd_ >= 0) {
      if (out_.empty()) {
        std::size_t lines = 0;
        for (auto it = told_.begin(); it != told_.end() && lines < kBatch;) {
          if (live_.contains(*it)) {
            ++it;
            continue;
          }
          out_ += fmt::format("-{}\n", *it);
          it = told_.erase(it);
          ++lines;
        }
        for (pid_t g : live_) {
          if (lines >= kBatch) break;
          if (told_.insert(g).second) {
            out_ += fmt::format("+{}\n", g);
            ++lines;
          }
        }
        if (out_.empty()) return;
      }
      ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      lost_locked();
    }
  }

  // The keeper has gone (killed, or its socket failed): a new one learns every running group.
  void lost_locked() {
    if (fd_ >= 0) ::close(fd_);
    out_.clear();
    told_.clear();
    const bool was_failing = fd_ < 0;
    ++generation_;
    fd_ = launch();
    // A keeper that cannot be started is said once, not at every try.
    if (fd_ >= 0 || !was_failing) {
      std::fprintf(stderr, "Warning: the process keeper is gone; %s for the %zu running process groups\n",
                   fd_ >= 0 ? "another was started" : "none could be started", live_.size());
    }
  }

  // The thread that sends what waits and notices the keeper's end: the keeper never writes, so
  // its socket turns readable (or hung up) only when the keeper is gone.
  void watch() {
    for (;;) {
      std::array<pollfd, 2> fds{{{wake_, POLLIN, 0}, {-1, 0, 0}}};
      std::uint64_t polled = 0;
      {
        std::lock_guard lock(mu_);
        polled = generation_;
        fds[1].fd = fd_;
        fds[1].events = static_cast<short>(POLLIN | (backlog_locked() ? POLLOUT : 0));
      }
      // Without a keeper (none could be started) another is tried every second.
      const int timeout = fds[1].fd < 0 ? 1000 : -1;
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      std::uint64_t count = 0;
      while (::read(wake_, &count, sizeof count) > 0) {
      }
      std::lock_guard lock(mu_);
      // Only the socket that was polled: a new keeper's may have been given the same number.
      if (fd_ >= 0 && polled == generation_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) lost_locked();
      else if (fd_ < 0 && !live_.empty()) lost_locked();
      flush_locked();
    }
  }

  static int launch() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attr;
    // A group of its own, so that a signal to this process's group leaves it to do its work.
    init_spawn_attr(attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string script = kKeeperScript;
    std::string name = "velkor-keeper";
    std::string marks = std::string(kRunMarkVariable) + "=" + instance_prefix();
    std::string self = std::to_string(::getpid());
    char* argv[] = {sh, dash_c, script.data(), name.data(), marks.data(), self.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, sh, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (rc != 0) {
      ::close(sv[0]);
      return -1;
    }
    // The shell that put the keeper in the background ends at once.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return sv[0];
  }

  std::mutex mu_;
  bool started_ = false;
  int fd_ = -1;
  int wake_ = -1;
  // The groups started and not yet reaped, and those the keeper has been sent.
  std::set<pid_t> live_;
  std::set<pid_t> told_;
  // Bytes of lines already counted in `told_` that the socket has not taken yet.
  std::string out_;
  // Counts the keepers started, so that the watch never takes a new keeper's socket for the
  // one it polled.
  std::uint64_t generation_ = 0;
};

void group_started(pid_t group) { GroupKeeper::get().tell('+', group); }
void group_ended(pid_t group) { GroupKeeper::get().tell('-', group); }

Result<Child> start(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  int out_p[2], err_p[2], in_p[2];
  if (::pipe2(out_p, O_CLOEXEC) != 0) return fail(errno_text(errno));
  UniqueFd out_r(out_p[0]), out_w(out_p[1]);
  if (::pipe2(err_p, O_CLOEXEC) != 0) return fail(errno_text(errno));
  UniqueFd err_r(err_p[0]), err_w(err_p[1]);
  // A socket rather than a pipe for the input: a program that quits without reading it must not
  // raise SIGPIPE in this process (send with MSG_NOSIGNAL).
  UniqueFd in_w, in_r;
  if (options.input) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_p) != 0) return fail(errno_text(errno));
    in_w = UniqueFd(in_p[0]);
    in_r = UniqueFd(in_p[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_r) posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  // One pipe for both streams keeps their order as the program wrote them.
  posix_spawn_file_actions_adddup2(&actions, options.merge_output ? out_w.get() : err_w.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  // A group of its own, so that a stop reaches the helpers it starts as well; a new session makes
  // one too (its group's id is the program's).
  if (options.new_session) {
    init_spawn_attr(attr, POSIX_SPAWN_SETSID);
  } else {
    init_spawn_attr(attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store = environment(options.env);
  std::vector<char*> envp;
  envp.reserve(env_store.size() + 1);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                  : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (options.start_error) *options.start_error = rc;
    return fail(errno_text(rc));
  }
  group_started(pid);
  out_w.reset();
  err_w.reset();
  in_r.reset();
  // Nothing will come through it: the program writes its errors into the output pipe.
  if (options.merge_output) err_r.reset();

  set_nonblocking(out_r);
  set_nonblocking(err_r);
  set_nonblocking(in_w);
  // Readable once the program has exited; without pidfd (old kernels) the loop polls in short
  // steps.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return Child{pid, std::move(out_r), std::move(err_r), std::move(in_w), std::move(exited)};
}

// How a drive ended.
enum class Ending { Exited, TimedOut, Cancelled, Stopped };

constexpr auto kCancelPoll = 25ms;

// Runs the loop of one child until it exits, its time runs out, or `collect` (which reads
// what the streams hold) answers false. The child is reaped in every case; `status` is its
// wait status.
template <class Collect>
Result<Ending> drive(Child& c, const Options& options, int& status, Collect&& collect) {
  std::size_t sent = 0;
  const auto deadline = Clock::now() + options.timeout;
  for (;;) {
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
      group_ended(c.pid);
      collect();
      return Ending::Exited;
    }
    if (options.cancel && options.cancel->load()) {
      stop_group(c.pid, &status, options.grace);
      return Ending::Cancelled;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      stop_group(c.pid, &status, options.grace);
      return Ending::TimedOut;
    }
    if (options.cancel) left = std::min<std::chrono::milliseconds>(left, kCancelPoll);

    std::vector<pollfd> fds;
    if (c.out) fds.push_back({c.out.get(), POLLIN, 0});
    if (c.err) fds.push_back({c.err.get(), POLLIN, 0});
    if (c.in) fds.push_back({c.in.get(), POLLOUT, 0});
    if (c.exited) fds.push_back({c.exited.get(), POLLIN, 0});
    // With both streams closed and no pidfd there is nothing to wake the poll but its time-out.
    int wait_ms = static_cast<int>(c.exited ? left.count() : std::min<long long>(left.count(), 10));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      int err = errno;
      stop_group(c.pid, &status, options.grace);
      return fail(fmt::format("poll: {}", errno_text(err)));
    }
    if (!collect()) {
      stop_group(c.pid, &status, options.grace);
      return Ending::Stopped;
    }
    if (c.in) {
      const std::string& input = *options.input;
      int err = 0;
      while (sent < input.size()) {
        ssize_t n = ::send(c.in.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          err = errno;
          break;
        }
      }
      // All sent, or the program stopped reading: either way it gets the end of its input.
      bool blocked = sent < input.size() && (err == EAGAIN || err == EWOULDBLOCK);
      if (!blocked) c.in.reset();
    }
  }
}

void set_exit(int status, int& exit_code, int& signal) {
  if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) signal = WTERMSIG(status);
}

// Splits standard output into lines for a streamed run and hands them on.
class LineSplitter {
 public:
  LineSplitter(const LineSink& sink, std::size_t max_line) : sink_(sink), max_line_(max_line) {}

  // False once the sink has asked to stop; nothing is handed on after that.
  bool feed(std::string_view bytes) {
    while (!bytes.empty()) {
      auto nl = bytes.find('\n');
      take(bytes.substr(0, nl));
      if (nl == std::string_view::npos) return true;
      bytes.remove_prefix(nl + 1);
      if (!emit()) return false;
    }
    return true;
  }
  // A last line without "\n".
  bool finish() { return line_.empty() && !cut_ ? true : emit(); }

 private:
  void take(std::string_view part) {
    std::size_t room = line_.size() < max_line_ ? max_line_ - line_.size() : 0;
    if (part.size() > room) cut_ = true;
    line_.append(part.substr(0, std::min(part.size(), room)));
  }
  bool emit() {
    if (!cut_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
    bool go = sink_(line_);
    line_.clear();
    cut_ = false;
    return go;
  }
  const LineSink& sink_;
  std::size_t max_line_;
  std::string line_;
  bool cut_ = false;
};

}  // namespace

Result<StartedChild> start_child(const std::string& program, const std::vector<std::string>& args,
                                 const Options& options) {
  Options plain;
  plain.cwd = options.cwd;
  plain.env = options.env;
  plain.start_error = options.start_error;
  if (options.input) plain.input.emplace();
  auto child = start(program, args, plain);
  if (!child) return fail(child.error());
  // The owner reads and writes with blocking calls on threads of its own.
  for (const auto* fd : {&child->out, &child->err, &child->in}) {
    if (*fd) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
  }
  return StartedChild{child->pid, std::move(child->out), std::move(child->err), std::move(child->in),
                      std::move(child->exited)};
}

void send_input(int in, std::string_view input) {
  while (!input.empty()) {
    ssize_t n = ::send(in, input.data(), input.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(in, SHUT_WR);
}

void stop_input(int in) { ::shutdown(in, SHUT_RDWR); }

Result<std::optional<ExitStatus>> wait_exited(int pid, bool block) {
  for (;;) {
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) != 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (info.si_pid != pid) return std::optional<ExitStatus>();
    ExitStatus status;
    if (info.si_code == CLD_EXITED) status.exit_code = info.si_status;
    else status.signal = info.si_status;
    return std::optional<ExitStatus>(status);
  }
}

void reap_child(int pid) {
  int status = 0;
  reap(pid, &status);
}

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  auto child = start(program, args, options);
  if (!child) return fail(child.error());
  Outcome run;
  int status = 0;
  auto collect = [&] {
    if (child->out) read_some(child->out, run.out, options.max_out, run.out_truncated);
    if (child->err) read_some(child->err, run.err, options.max_err, run.err_truncated);
    return !(options.stop_at_max_out && run.out.size() >= options.max_out) &&
           !(options.stop_at_max_err && run.err.size() >= options.max_err);
  };
  auto ending = drive(*child, options, status, collect);
  if (!ending) return fail(ending.error());
  switch (*ending) {
    case Ending::Exited: set_exit(status, run.exit_code, run.signal); break;
    case Ending::TimedOut:
      collect();
      run.timed_out = true;
      break;
    case Ending::Cancelled:
      collect();
      run.cancelled = true;
      break;
    case Ending::Stopped: run.stopped_at_cap = true; break;
  }
  return run;
}

Result<StreamOutcome> run_lines(const std::string& program, const std::vector<std::string>& args,
                                const LineSink& on_line, const Options& options) {
  auto child = start(program, args, options);
  if (!child) return fail(child.error());
  StreamOutcome run;
  LineSplitter lines(on_line, options.max_line);
  bool go = true;
  int status = 0;
  // At most `rounds` reads (0: until nothing waits), so a program that floods its output still
  // meets its deadline.
  auto read_out = [&](int rounds) {
    std::array<char, 8192> buf;
    for (int i = 0; go && child->out && (rounds == 0 || i < rounds); ++i) {
      ssize_t n = ::read(child->out.get(), buf.data(), buf.size());
      if (n > 0) {
        go = lines.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      } else if (n == 0) {
        child->out.reset();
        go = lines.finish();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else if (errno != EINTR) {
        // A failed read leaves the output unknown from here on: the run ends with what came.
        run.read_error = errno_text(errno);
        child->out.reset();
        go = false;
      }
    }
  };
  auto collect = [&] {
    if (child->err) read_some(child->err, run.err, options.max_err, run.err_truncated);
    read_out(64);
    return go;
  };
  auto ending = drive(*child, options, status, collect);
  if (!ending) return fail(ending.error());
  switch (*ending) {
    case Ending::Exited:
      read_out(0);
      // A helper may still hold the pipe open; the run ends with the program all the same.
      if (go && child->out) lines.finish();
      set_exit(status, run.exit_code, run.signal);
      break;
    case Ending::TimedOut: run.timed_out = true; break;
    case Ending::Cancelled: run.cancelled = true; break;
    case Ending::Stopped: break;
  }
  run.stopped = !go && !run.read_error;
  return run;
}

namespace {

// The one start that does not wait. `stderr_fd` < 0 keeps this process's standard error (with
// `null_io`, /dev/null); `env` null keeps this process's environment.
std::expected<pid_t, int> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                         short placement, bool null_io, int stderr_fd,
                                         const std::map<std::string, std::string>* env) {
  posix_spawnattr_t attr;
  init_spawn_attr(attr, placement);
  if (placement & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (null_io) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (env) {
    env_store = environment(*env);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  char** envv = env ? envp.data() : environ;
  pid_t pid = 0;
  bool search = program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envv)
                  : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envv);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace

std::expected<void, int> start_detached(const std::string& program, const std::vector<std::string>& args) {
  // A session of its own: a stop of this process's group, or its terminal closing, leaves the
  // editor open.
  auto pid = spawn_detached(program, args, POSIX_SPAWN_SETSID, false, -1, nullptr);
  if (!pid) return std::unexpected(pid.error());
  // Its exit status interests no one; a thread waits only so that the entry is freed.
  std::thread([pid = *pid] {
    int status = 0;
    reap(pid, &status);
  }).detach();
  return {};
}

std::expected<DetachedChild, int> start_detached(const std::string& program, const std::vector<std::string>& args,
                                                 const DetachedOptions& options) {
  auto pid = spawn_detached(program, args, POSIX_SPAWN_SETPGROUP, true, options.stderr_fd, &options.env);
  if (!pid) return std::unexpected(pid.error());
  return DetachedChild(*pid);
}

bool DetachedChild::has_exited() const {
  if (reaped_) return true;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

void DetachedChild::kill_group_and_reap() {
  if (reaped_) return;
  // Not reaped yet, so the group's id is still ours even when the leader has ended.
  auto started = kill_tree(pid_);
  int status = 0;
  reap(pid_, &status);
  reaped_ = true;
  // The others are not ours to reap: their end is waited for, briefly, so that a close leaves
  // nothing running once it returns.
  const auto until = Clock::now() + kTreeEndWait;
  for (const auto& e : started) {
    while (still_running(e) && Clock::now() < until) std::this_thread::sleep_for(2ms);
  }
}

void kill_group_tree(int pid) {
  if (pid > 0) (void)kill_tree(pid);
}

std::string new_run_mark() {
  static std::atomic<std::uint64_t> next{0};
  return instance_prefix() + std::to_string(++next);
}

std::size_t signal_marked(std::string_view mark, int sig) {
  if (mark.empty()) return 0;
  const std::string entry = fmt::format("{}={}", kRunMarkVariable, mark);
  const uid_t account = ::geteuid();
  const pid_t self = ::getpid();
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    struct stat st {};
    if (pid == self || ::stat(d.path().c_str(), &st) != 0 || st.st_uid != account) continue;
    const auto before = proc_entry(pid);
    auto env = platform::read_regular_file(d.path() / "environ", kMaxEnvironBytes);
    if (!before || !env) continue;
    bool carries = false;
    for (std::size_t pos = 0; pos < env->size() && !carries;) {
      auto end = env->find('\0', pos);
      if (end == std::string::npos) end = env->size();
      carries = std::string_view(*env).substr(pos, end - pos) == entry;
      pos = end + 1;
    }
    // Still the process whose environment was read, not a later one given its id.
    if (carries && still_running(*before) && ::kill(pid, sig) == 0) ++count;
  }
  return count;
}

}  // namespace velkor::platform::process
