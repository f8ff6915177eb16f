// Children on a terminal (their own session, the terminal as theirs, a clean start) and short
// capturing runs: no terminal input, a time limit, and every child reaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "pty/child.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::pty {
namespace {

using namespace std::chrono_literals;

// No child of this process is left, running or as a zombie.
bool no_children() {
  int st;
  return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

// What the terminal shows until `text` has appeared (to its end without one, when every program
// on it has closed it), or until the tests' bound for an event; none when the text never came.
std::optional<std::string> read_terminal(int master, const std::string& text = {}) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + test::kEventBound;
  char buf[4096];
  while (text.empty() || out.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{master, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!text.empty() && out.find(text) == std::string::npos) return std::nullopt;
  return out;
}

// Whether `sig` is in a signal set of /proc/<pid>/status ("SigBlk", "SigIgn").
bool in_signal_set(pid_t pid, const std::string& key, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return (std::stoull(line.substr(key.size() + 1), nullptr, 16) >> (sig - 1)) & 1;
  }
  ADD_FAILURE() << "no " << key;
  return true;
}

TEST(SpawnOnPty, TheChildLeadsItsOwnSessionOnTheTerminalWithACleanStart) {
  auto pair = open_pty(80, 24);
  ASSERT_TRUE(pair);
  struct stat follower {};
  ASSERT_EQ(fstat(pair->follower, &follower), 0);
  // What this process has set must not reach the child: a blocked and an ignored signal, and a
  // descriptor left open across exec.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  auto old_usr2 = signal(SIGUSR2, SIG_IGN);
  int stray = open("/dev/null", O_RDONLY);
  // The shell says when it has started and then waits on the terminal: what it holds open is read
  // then, and not while the loader still has a library of the new program open.
  auto pid =
      spawn_on_pty(pair->follower, {"/bin/sh", "-c", "echo started; read line"}, {"PATH=/bin:/usr/bin"}, std::nullopt);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  signal(SIGUSR2, old_usr2);
  close(stray);
  close(pair->follower);
  ASSERT_TRUE(pid) << pid.error();
  Child child(*pid);
  ASSERT_TRUE(read_terminal(pair->master, "started\r\n"));

  auto f = test::proc_stat(*pid);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pgrp, *pid);
  EXPECT_EQ(f->session, *pid);
  EXPECT_EQ(static_cast<dev_t>(f->tty), follower.st_rdev);  // controlling terminal
  EXPECT_EQ(f->tty_pgrp, *pid);                             // the terminal's foreground group
  EXPECT_FALSE(in_signal_set(*pid, "SigBlk", SIGUSR1));
  EXPECT_FALSE(in_signal_set(*pid, "SigIgn", SIGUSR2));
  EXPECT_EQ(test::open_fd_count(*pid), 3u);

  // The terminal is the child's own: Ctrl-C typed on it interrupts the child.
  ASSERT_EQ(write(pair->master, "\x03", 1), 1);
  bool reaped = child.reap_within(10s);
  if (!reaped) child.terminate();
  ASSERT_TRUE(reaped);
  auto st = child.wait_status();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGINT) << *st;
  close(pair->master);
}

TEST(SpawnOnPty, TheChildRunsInItsFolderWithItsEnvironmentAndItsOutputOnTheTerminal) {
  test::TempDir dir;
  auto pair = open_pty(80, 24);
  ASSERT_TRUE(pair);
  auto pid = spawn_on_pty(pair->follower, {"/bin/sh", "-c", "pwd; echo \"$V\"; echo err >&2; tty"},
                          {"V=from the terminal", "PATH=/bin:/usr/bin"}, dir.path().string());
  char name[128];
  ASSERT_EQ(ttyname_r(pair->follower, name, sizeof name), 0);
  close(pair->follower);
  ASSERT_TRUE(pid) << pid.error();
  auto out = read_terminal(pair->master);
  close(pair->master);
  EXPECT_TRUE(Child(*pid).reap_within(10s));
  EXPECT_EQ(out, std::filesystem::canonical(dir.path()).string() + "\r\nfrom the terminal\r\nerr\r\n" + name + "\r\n");
}

TEST(SpawnOnPty, AProgramThatCannotStartIsTheFailureAndLeavesNoChild) {
  test::TempDir dir;
  test::write_file(dir / "plain", "not a program");
  struct Case {
    std::string program;
    std::optional<std::string> cwd;
    std::string error;
  };
  const Case cases[] = {
      {(dir / "missing").string(), std::nullopt, "No such file or directory (os error 2)"},
      {(dir / "plain").string(), std::nullopt, "Permission denied (os error 13)"},
      {dir.path().string(), std::nullopt, "Permission denied (os error 13)"},
      {"/bin/true", (dir / "gone").string(), "No such file or directory (os error 2)"},
      {"", std::nullopt, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto pair = open_pty(80, 24);
    ASSERT_TRUE(pair);
    auto pid = spawn_on_pty(pair->follower, {c.program}, {}, c.cwd);
    close(pair->follower);
    close(pair->master);
    ASSERT_FALSE(pid) << c.program;
    EXPECT_EQ(pid.error(), c.error) << c.program;
  }
  EXPECT_TRUE(no_children());
}

TEST(RunCapture, StandardInputIsEmptyAndOutputIsCaptured) {
  // cat would wait for ever on a terminal; with /dev/null it ends at once.
  auto r = run_capture({"/bin/cat"}, 5s);
  EXPECT_TRUE(r.started);
  ASSERT_TRUE(r.out);
  EXPECT_EQ(*r.out, "");
  auto echo = run_capture({"/bin/sh", "-c", "echo out; echo err >&2"}, 5s);
  ASSERT_TRUE(echo.out);
  EXPECT_EQ(*echo.out, "out\n");
  EXPECT_TRUE(no_children());
}

TEST(RunCapture, ARunPastTheLimitIsKilledWithItsGroupAndReaped) {
  // The grandchild holds the output pipe open; killing only the shell would leave the read hanging.
  auto r = run_capture({"/bin/sh", "-c", "sleep 30 & sleep 30"}, 300ms);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.out);
  EXPECT_TRUE(no_children());
}

TEST(RunCapture, AProgramThatCannotStart) {
  test::TempDir dir;
  test::write_file(dir / "plain", "not a program");
  for (auto p : {(dir / "missing").string(), (dir / "plain").string(), dir.path().string()}) {
    auto r = run_capture({p, "--version"}, 5s);
    EXPECT_FALSE(r.started) << p;
    EXPECT_FALSE(r.out);
  }
  EXPECT_TRUE(no_children());
}

TEST(FindProgram, SearchesTheGivenPathOnly) {
  EXPECT_EQ(find_program("sh", "/nonexistent::/bin"), "/bin/sh");
  EXPECT_EQ(find_program("./x", ""), "./x");
  EXPECT_FALSE(find_program("sh", "/nonexistent"));
}

}  // namespace
}  // namespace velkor::pty
