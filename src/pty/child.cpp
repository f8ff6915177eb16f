/*
 * Opens and sizes pseudo-terminals, starts programs on them, and ends and reaps those programs. A
 * terminal's program is started by posix_spawn in its own session, while the capturing run forks
 * by hand and learns the outcome of the exec through a second pipe. Either way the pid ends up in
 * a Child, whose mutex covers the reaped flag, the wait status and the sending of signals, so that
 * reaping and signalling from different threads cannot cross.
 */
#include "pty/child.h"
#include "platform/process/process.h"
#include "pty/utf8_stream.h"

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace velkor::pty {
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The result points into the strings of `v`, so `v` must outlive it unchanged. Exec finds the end
// of the list by the closing null.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child between fork and exec: only async-signal-safe calls.
void reset_signals() {
  sigset_t all;
  // Blocked and ignored signals stay so across an exec; without this the program could start deaf
  // to signals this process masks or ignores.
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  }
}

void close_from(int first) {
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < max; ++fd) close(fd);
}

[[noreturn]] void child_fail(int err_fd) {
  int e = errno;
  [[maybe_unused]] auto w = write(err_fd, &e, sizeof e);
  // Unlike exit, _exit neither runs the exit handlers nor flushes the stdio buffers copied from
  // the parent.
  _exit(127);
}

// Waits for the exec: the error pipe closes on success and carries errno on failure.
Result<void> exec_result(int err_read, pid_t pid) {
  int err = 0;
  ssize_t n;
  // Zero bytes mean that every write end is closed, which a successful exec does through
  // close-on-exec. The caller must close its own write end first, or this read would then never
  // return.
  do n = read(err_read, &err, sizeof err);
  while (n < 0 && errno == EINTR);
  close(err_read);
  if (n == sizeof err) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error(err));
  }
  return {};
}

}  // namespace

Result<PtyPair> open_pty(std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  PtyPair p;
  if (openpty(&p.master, &p.follower, nullptr, nullptr, &ws) != 0) return fail(os_error(errno));
  fcntl(p.master, F_SETFD, FD_CLOEXEC);
  fcntl(p.follower, F_SETFD, FD_CLOEXEC);
  return p;
}

bool resize_pty(int master, std::uint16_t cols, std::uint16_t rows) {
  winsize ws{};
  ws.ws_col = cols;
  ws.ws_row = rows;
  return ioctl(master, TIOCSWINSZ, &ws) == 0;
}

std::optional<std::string> find_program(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // An empty part, as in "/bin::/usr/bin" or an empty `path`, is skipped instead of standing for
    // the current folder.
    if (!dir.empty()) {
      std::string full = dir + "/" + name;
      struct stat st {};
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<pid_t> spawn_on_pty(int follower, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::optional<std::string>& cwd) {
  if (argv.empty() || argv[0].empty()) return fail(os_error(ENOENT));
  // The child opens the terminal by name after it has made its own session: a session leader
  // without a controlling terminal that opens one takes it as its controlling terminal.
  char name[128];
  if (int e = ttyname_r(follower, name, sizeof name); e != 0) return fail(os_error(e));
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  // posix_spawn runs the child in this process's memory until it execs; a fork copied the page
  // tables of the whole application first and tore the copy down at the exec: 2.5 to 9 ms a
  // start in a running host, against under 1 ms, the exec included.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added, after the new session is made: the terminal becomes 0, is
  // copied to 1 and 2, and only then is everything from 3 up closed. A failing action, such as a
  // missing `cwd`, makes posix_spawn fail.
  posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  posix_spawnattr_t attr;
  platform::process::init_spawn_attr(attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // No PATH search happens here, so argv[0] must already be a path. The error is the return value,
  // not errno.
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

bool Child::try_reap() {
  std::lock_guard lock(mu_);
  if (reaped_) return true;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) status_ = st;
  // ECHILD means the status was collected elsewhere: the child counts as reaped, but `status_`
  // stays empty.
  if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

bool Child::reap_within(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tried before the clock is read, so a limit of zero still checks once. The lock is free
    // during the sleep, so other threads can signal meanwhile.
    if (try_reap()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::signal_group(int sig) {
  std::lock_guard lock(mu_);
  if (reaped_) return false;
  // The child leads its own session, so its pid names its group.
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  return true;
}

void Child::terminate() {
  if (!signal_group(SIGHUP)) return;
  if (reap_within(std::chrono::milliseconds(200))) return;
  signal_group(SIGKILL);
  // Another thread may have reaped the child since the KILL, hence the second look at the flag.
  // The wait below holds the lock, so try_reap and wait_status block until the child is gone.
  std::lock_guard lock(mu_);
  if (reaped_) return;
  int st;
  pid_t r;
  while ((r = waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid_) status_ = st;
  reaped_ = true;
}

std::optional<int> Child::wait_status() {
  std::lock_guard lock(mu_);
  return status_;
}

std::string default_shell() {
  if (const char* v = std::getenv("SHELL"); v && is_valid_utf8(v)) return v;
  // Without SHELL the account's own shell is the user's choice; only then the usual ones.
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_shell && *pw->pw_shell) {
    std::string s(pw->pw_shell);
    if (is_valid_utf8(s) && access(s.c_str(), X_OK) == 0) return s;
  }
  if (access("/bin/bash", X_OK) == 0) return "/bin/bash";
  return "/bin/sh";
}

Captured run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Captured res;
  if (argv.empty()) return res;
  auto args = c_strings(argv);
  int outp[2], errp[2];
  if (pipe2(outp, O_CLOEXEC) != 0) return res;
  if (pipe2(errp, O_CLOEXEC) != 0) {
    close(outp[0]);
    close(outp[1]);
    return res;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {outp[0], outp[1], errp[0], errp[1]}) close(fd);
    return res;
  }
  if (pid == 0) {
    reset_signals();
    // Makes the child's pid name its group, as signal_group expects. The parent builds its Child
    // only after the exec is confirmed, so no signal is sent before this has run.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int null_out = open("/dev/null", O_WRONLY);
    if (in < 0 || null_out < 0 || dup2(in, 0) < 0 || dup2(outp[1], 1) < 0 || dup2(null_out, 2) < 0) child_fail(errp[1]);
    // Descriptor 3 is the one above standard error that close_from(4) spares. Its close-on-exec
    // flag lets a successful exec close it, which exec_result takes as success.
    if (dup3(errp[1], 3, O_CLOEXEC) < 0) child_fail(errp[1]);
    close_from(4);
    execv(args[0], args.data());
    child_fail(3);
  }
  close(outp[1]);
  close(errp[1]);
  if (!exec_result(errp[0], pid)) {
    close(outp[0]);
    return res;
  }
  res.started = true;
  Child child(pid);
  std::string out;
  bool eof = false;
  auto until = std::chrono::steady_clock::now() + limit;
  while (!eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{outp[0], POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[4096];
    ssize_t n = read(outp[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(outp[0]);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // The end of output is not the end of the process, so the rest of the limit goes to reaping; a
  // spent limit still gets one check. Output is handed over only when both came in time, whatever
  // the exit status.
  if (eof && child.reap_within(std::max(left, std::chrono::milliseconds(0)))) {
    res.out = std::move(out);
    return res;
  }
  // A descendant that keeps the pipe open past the limit also leads here. `started` stays true and
  // `out` empty.
  child.terminate();
  return res;
}

}  // namespace velkor::pty
