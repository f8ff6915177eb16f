// Child processes run to their end: argument vectors, streams, caps, time-outs, groups.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/files/files.h"
#include "platform/process/process.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/temp_dir.h"

namespace velkor::platform::process {
namespace {

using namespace std::chrono_literals;

// A shell is the program under test here, not a way of running one.
Result<Outcome> sh(const std::string& script, Options o = {}) { return run("/bin/sh", {"-c", script, "sh"}, o); }

// Running, or stopped, but not a zombie waiting for its parent.
bool alive(pid_t pid) {
  auto s = test::proc_stat(pid);
  return s && s->state != 'Z';
}

// The helper whose pid the script wrote to `pid_file` is gone within two seconds.
void expect_helper_gone(const std::filesystem::path& pid_file) {
  std::ifstream in(pid_file);
  pid_t helper = 0;
  in >> helper;
  ASSERT_GT(helper, 0);
  (void)test::poll_until([&] { return !alive(helper); }, test::kEventBound);
  EXPECT_FALSE(alive(helper));
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  std::vector<std::string> args{"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "'q'", "", "-n", "ü;|&"};
  auto r = run("sh", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "a b|$HOME|'q'||-n|ü;|&|");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_TRUE(r->success());
}

TEST(Process, StatusStreamsFolderEnvironmentAndInput) {
  test::TempDir tmp;
  test::ScopedEnv inherited("VELKOR_PROCESS_TEST", "inherited");
  test::ScopedEnv replaced("VELKOR_PROCESS_OTHER", "old");
  Options o;
  o.cwd = tmp.path();
  o.env = {{"VELKOR_PROCESS_OTHER", "new"}, {"VELKOR_PROCESS_EXTRA", "x=y"}};
  o.input = std::string("line one\nline two\n");
  auto r =
      sh("pwd; echo \"$VELKOR_PROCESS_TEST $VELKOR_PROCESS_OTHER $VELKOR_PROCESS_EXTRA\"; "
         "env | grep -c '^VELKOR_PROCESS_OTHER='; wc -l; echo oops >&2; exit 3",
         o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, tmp.path().string() + "\ninherited new x=y\n1\n2\n");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());

  // Without input, standard input is at its end at once.
  auto empty = sh("wc -c");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->out, "0\n");
}

TEST(Process, AProgramThatStopsReadingItsInputIsNoProblem) {
  Options o;
  o.input = std::string(8 << 20, 'x');
  auto r = sh("head -c 3", o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "xxx");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, EndedBySignal) {
  auto r = sh("kill -USR1 $$");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->signal, SIGUSR1);
  EXPECT_FALSE(r->success());
}

TEST(Process, StartFailuresAreTheSystemsText) {
  EXPECT_EQ(run("/nonexistent/program", {}).error(), "No such file or directory");
  EXPECT_EQ(run("velkor-no-such-program-anywhere", {}).error(), "No such file or directory");
  Options o;
  o.cwd = "/nonexistent/folder";
  EXPECT_EQ(run("/bin/true", {}, o).error(), "No such file or directory");
  test::TempDir tmp;
  o.cwd = tmp.path();
  EXPECT_EQ(run(tmp.path().string(), {}, o).error(), "Permission denied");
}

TEST(Process, OutputPastTheCapsIsReadButDropped) {
  Options o;
  o.max_out = 1000;
  o.max_err = 10;
  // The program writes far more than a pipe holds: it must not block on the full pipe.
  auto r = sh("head -c 1000000 /dev/zero; head -c 500000 /dev/zero >&2; echo done >&2; exit 0", o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_EQ(r->err.size(), 10u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_TRUE(r->err_truncated);

  o.stop_at_max_out = true;
  o.max_out = 4;
  auto head = sh("echo abcdef; exec sleep 60", o);
  ASSERT_TRUE(head) << head.error();
  EXPECT_TRUE(head->stopped_at_cap);
  EXPECT_EQ(head->out, "abcd");
  EXPECT_FALSE(head->timed_out);

  // Either cap may end the run: a flood on standard error alone stops it too.
  Options e;
  e.max_err = 4;
  e.stop_at_max_err = true;
  auto err_head = sh("echo abcdef >&2; exec sleep 60", e);
  ASSERT_TRUE(err_head) << err_head.error();
  EXPECT_TRUE(err_head->stopped_at_cap);
  EXPECT_EQ(err_head->err, "abcd");
  EXPECT_FALSE(err_head->timed_out);
}

TEST(Process, TimeOutStopsTheWholeGroup) {
  test::TempDir tmp;
  auto pid_file = tmp.path() / "helper.pid";
  Options o;
  o.timeout = 300ms;
  // A helper that ignores TERM, and the program itself waiting for it.
  auto r = sh("trap '' TERM; sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; wait", o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_EQ(r->exit_code, -1);
  // KILL went to the group: the helper is gone.
  ASSERT_NO_FATAL_FAILURE(expect_helper_gone(pid_file));
}

TEST(Process, ACancelFlagStopsTheGroupAsATimeOutWould) {
  test::TempDir tmp;
  auto pid_file = tmp.path() / "helper.pid";
  std::atomic<bool> cancel{false};
  Options o;
  o.timeout = 60s;
  o.cancel = &cancel;
  o.grace = 0ms;
  // Set once the program has said it started and named its helper (in that order), however long
  // a loaded machine takes to get there.
  std::thread setter([&] {
    (void)test::poll_until([&] { return !test::read_file(pid_file).empty(); }, test::kEventBound);
    cancel.store(true);
  });
  // With no grace the helper gets KILL alone: ignoring TERM does not matter.
  auto r = sh("trap '' TERM; sleep 60 & echo started; echo $! > '" + pid_file.string() + "'; wait", o);
  setter.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_EQ(r->exit_code, -1);
  ASSERT_NO_FATAL_FAILURE(expect_helper_gone(pid_file));

  // A flag set before the start stops the program at the first poll; an unset one changes nothing.
  auto again = sh("sleep 60", o);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->cancelled);
  cancel.store(false);
  auto quick = sh("echo done", o);
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->cancelled);
  EXPECT_EQ(quick->out, "done\n");
}

TEST(Process, ANewSessionAndOneMergedStreamInWritingOrder) {
  Options o;
  o.new_session = true;
  o.merge_output = true;
  // The program leads its own session and group.
  auto r = sh("echo one; echo two >&2; echo three; echo $$; ps -o sid=,pgid= -p $$", o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->err.empty());
  auto lines = r->out;
  EXPECT_TRUE(lines.starts_with("one\ntwo\nthree\n")) << lines;
  std::istringstream ids(lines.substr(std::string("one\ntwo\nthree\n").size()));
  pid_t pid = 0, sid = 0, pgid = 0;
  ids >> pid >> sid >> pgid;
  EXPECT_GT(pid, 0) << lines;
  EXPECT_EQ(sid, pid) << lines;
  EXPECT_EQ(pgid, pid) << lines;

  // Without merging, the streams stay apart.
  auto apart = sh("echo out; echo err >&2");
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->out, "out\n");
  EXPECT_EQ(apart->err, "err\n");
}

TEST(Process, TheRunEndsWithTheProgramNotWithHelpersHoldingItsPipes) {
  Options o;
  o.timeout = 30s;
  auto r = sh("sleep 60 & echo $!", o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  pid_t helper = std::stoi(r->out);
  ::kill(helper, SIGKILL);
}

// An editor is started and left running: the call returns before the program ends, the program
// gets its arguments whole and a session of its own, and once it ends it is reaped, never left
// as a zombie of this process.
TEST(Process, DetachedStartDoesNotWaitAndLeavesNoZombie) {
  test::TempDir tmp;
  const auto done = tmp / "done";
  const auto gate = tmp / "gate";
  // The program goes on only once the test opens the gate (or after 5 s): a call that waited
  // for it returns to find it finished.
  auto r = start_detached("/bin/sh", {"-c",
                                      "i=0; while [ ! -e \"$2\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
                                      "ps -o sid= -p $$ > \"$1\".tmp; mv \"$1\".tmp \"$1\"",
                                      "sh", done.string(), gate.string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(std::filesystem::exists(done)) << "the call waited for the program";
  test::write_file(gate, "");
  (void)test::poll_until([&] { return std::filesystem::exists(done); }, test::kEventBound);
  ASSERT_TRUE(std::filesystem::exists(done));
  EXPECT_NE(std::stol(test::read_file(done)), static_cast<long>(::getsid(0))) << "a session of its own";
  // Reaped by then or shortly after.
  auto zombies = [] {
    int n = 0;
    for (const auto& p : test::all_proc_stats()) n += p.ppid == ::getpid() && p.state == 'Z';
    return n;
  };
  (void)test::poll_until([&] { return zombies() == 0; }, test::kEventBound);
  EXPECT_EQ(zombies(), 0);

  auto missing = start_detached("velkor-no-such-editor-anywhere", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(start_detached("", {"x"}).error(), ENOENT) << "an empty name is no program";

  // A run that cannot start tells its error number to a caller that words the failure itself.
  int err = 0;
  Options o;
  o.start_error = &err;
  EXPECT_FALSE(run("velkor-no-such-program-anywhere", {}, o));
  EXPECT_EQ(err, ENOENT);
}

// A background service: a group of its own in this session, /dev/null for input and output, the
// given descriptor as its standard error and nothing else of this process (a descriptor open
// here without close-on-exec included); it runs until its owner kills the group, helpers too.
TEST(Process, DetachedServiceHasItsOwnGroupNullStreamsAndOnlyItsLog) {
  test::TempDir tmp;
  const auto log = tmp / "service.log";
  platform::UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(log_fd);
  // Inherited by every child that is not careful.
  platform::UniqueFd leak(::open("/dev/zero", O_RDONLY));
  ASSERT_TRUE(leak);
  test::ScopedEnv inherited("VELKOR_PROCESS_TEST", "inherited");
  DetachedOptions options;
  options.env["VELKOR_PROCESS_EXTRA"] = "set";
  options.stderr_fd = log_fd.get();
  const auto pid_file = tmp / "helper.pid";
  auto child = start_detached(
      "/bin/sh",
      {"-c", "echo \"$VELKOR_PROCESS_TEST $VELKOR_PROCESS_EXTRA\" >&2; sleep 30 & echo $! > \"$1\"; wait", "sh",
       pid_file.string()},
      options);
  ASSERT_TRUE(child) << child.error();
  log_fd.reset();
  (void)test::poll_until([&] { return !test::read_file(pid_file).empty(); }, test::kEventBound);
  const pid_t helper = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
  const pid_t pid = child->pid();

  auto stat = test::proc_stat(pid);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pgrp, pid) << "a group of its own";
  EXPECT_EQ(::getsid(pid), ::getsid(0)) << "no session of its own";
  EXPECT_EQ(test::proc_stat(helper)->pgrp, pid);
  std::map<std::string, std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    fds[e.path().filename().string()] = std::filesystem::read_symlink(e.path()).string();
  }
  EXPECT_EQ(fds, (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", log.string()}}));
  EXPECT_EQ(test::read_file(log), "inherited set\n");
  EXPECT_FALSE(child->has_exited());

  child->kill_group_and_reap();
  EXPECT_FALSE(test::proc_stat(pid)) << "reaped";
  (void)test::poll_until([&] { return !alive(helper); }, test::kEventBound);
  EXPECT_FALSE(alive(helper)) << "the group went with it";
  EXPECT_TRUE(child->has_exited());
  child->kill_group_and_reap();  // a second time does nothing

  // An ended program is seen without being reaped, so its id still names nothing else.
  auto quick = start_detached("/bin/true", {}, DetachedOptions{});
  ASSERT_TRUE(quick);
  (void)test::poll_until([&] { return quick->has_exited(); }, test::kEventBound);
  EXPECT_TRUE(quick->has_exited());
  EXPECT_EQ(test::proc_stat(quick->pid())->state, 'Z');
  quick->kill_group_and_reap();
  EXPECT_FALSE(test::proc_stat(quick->pid()));

  auto missing = start_detached("/nonexistent/velkor-service", {}, DetachedOptions{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

// What a service starts on a terminal of its own (as sshpass runs ssh) leaves its group: the
// kill reaches it too, and it has ended once the kill returns, as has a group it leads. Both
// outlive the service otherwise, so neither may be left behind.
TEST(Process, AServiceKillEndsWhatItStartedInASessionOfItsOwn) {
  test::TempDir tmp;
  const auto pids = tmp / "pids";
  auto child = start_detached(
      "/bin/sh", {"-c", "setsid /bin/sh -c 'sleep 30 & echo $$ $! > \"$0\"; wait' \"$1\" & wait", "sh", pids.string()},
      DetachedOptions{});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(test::poll_until([&] { return test::read_file(pids).ends_with("\n"); }, test::kEventBound));
  std::istringstream in(test::read_file(pids));
  pid_t leader = 0, member = 0;
  in >> leader >> member;
  ASSERT_GT(leader, 0);
  ASSERT_GT(member, 0);
  EXPECT_EQ(::getsid(leader), leader) << "outside the service's group and session";
  EXPECT_EQ(test::proc_stat(member)->pgrp, leader);

  child->kill_group_and_reap();
  EXPECT_FALSE(alive(leader));
  EXPECT_FALSE(alive(member));
}

// A run's mark goes with its processes out of the group and past their parent's end: a signal
// to the mark reaches a sleep left behind in a session of its own, and not another run's.
TEST(Process, AMarkReachesItsProcessesWhereverTheyAreAndNoOthers) {
  const std::string mine = new_run_mark();
  const std::string other = new_run_mark();
  ASSERT_NE(mine, other);
  std::vector<pid_t> left;
  for (const auto& mark : {mine, other}) {
    Options o;
    o.env[kRunMarkVariable] = mark;
    auto r = sh("setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!", o);
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());
    left.push_back(std::stoi(r->out));
  }
  struct End {
    std::vector<pid_t>& pids;
    ~End() {
      for (pid_t p : pids)
        if (alive(p)) ::kill(p, SIGKILL);
    }
  } end{left};
  // Both outlived their shells, which the runs reaped.
  ASSERT_TRUE(alive(left[0]) && alive(left[1]));
  EXPECT_EQ(signal_marked("", SIGKILL), 0u);
  EXPECT_EQ(signal_marked(mine, SIGKILL), 1u);
  EXPECT_TRUE(test::poll_until([&] { return !alive(left[0]); }, test::kEventBound));
  EXPECT_TRUE(alive(left[1]));
  EXPECT_EQ(signal_marked(other, SIGKILL), 1u);
  EXPECT_TRUE(test::poll_until([&] { return !alive(left[1]); }, test::kEventBound));
}

// A streamed run: lines as they come, a sink that stops it, a silent program that outlives its
// time, each ending with the child reaped.
std::vector<std::string> lines_of(const std::string& script, Options o = {}, StreamOutcome* outcome = nullptr) {
  std::vector<std::string> got;
  auto r = run_lines(
      "/bin/sh", {"-c", script, "sh"},
      [&](std::string_view l) {
        got.emplace_back(l);
        return true;
      },
      o);
  EXPECT_TRUE(r) << r.error();
  if (r && outcome) *outcome = *r;
  return got;
}

TEST(ProcessLines, LinesEndAtNewlineWithoutTheirCarriageReturnAndALastLineCounts) {
  StreamOutcome out;
  auto got = lines_of("printf 'a\\r\\nb\\r\\r\\n\\nc\\rd\\n'; printf 'e\\0f'; echo err >&2; exit 4", {}, &out);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b\r", "", "c\rd", std::string("e\0f", 3)}));
  EXPECT_EQ(out.exit_code, 4);
  EXPECT_EQ(out.err, "err\n");
  EXPECT_FALSE(out.stopped);
  EXPECT_FALSE(out.timed_out);
  EXPECT_FALSE(out.read_error);

  // No output at all is no line.
  EXPECT_TRUE(lines_of("exit 0").empty());

  Options o;
  o.max_line = 4;
  EXPECT_EQ(lines_of("printf 'abcdefgh\\nxy\\r\\n12345'", o), (std::vector<std::string>{"abcd", "xy", "1234"}));
}

TEST(ProcessLines, TheSinkStopsTheWholeGroupAndNothingComesAfter) {
  test::TempDir tmp;
  auto pid_file = tmp.path() / "helper.pid";
  std::vector<std::string> got;
  auto r = run_lines(
      "/bin/sh",
      {"-c",
       "trap '' TERM; sleep 60 & echo $! > '" + pid_file.string() + "'; i=0; while :; do i=$((i+1)); echo $i; done",
       "sh"},
      [&](std::string_view l) {
        got.emplace_back(l);
        return got.size() < 3;
      });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_NO_FATAL_FAILURE(expect_helper_gone(pid_file));
}

TEST(ProcessLines, ASilentProgramEndsAtItsTimeOutWithWhatCameBefore) {
  Options o;
  o.timeout = 300ms;
  StreamOutcome out;
  auto got = lines_of("echo first; exec sleep 60", o, &out);
  EXPECT_EQ(got, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, -1);
  for (const auto& p : test::all_proc_stats()) EXPECT_NE(p.ppid, ::getpid()) << "child " << p.pid << " left";
}

TEST(ProcessLines, AFloodStillEndsAtTheTimeOut) {
  Options o;
  o.timeout = 300ms;
  std::size_t count = 0;
  auto r = run_lines(
      "yes", {},
      [&](std::string_view l) {
        EXPECT_EQ(l, "y");
        ++count;
        return true;
      },
      o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_GT(count, 0u);
}

TEST(ProcessLines, StartFailuresAreTheSystemsText) {
  auto r = run_lines("/nonexistent/program", {}, [](std::string_view) { return true; });
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace velkor::platform::process

namespace velkor::platform::process {
namespace {

// A started child given an input reads it on its standard input, to its end; one without reads
// /dev/null.
TEST(StartedChild, ReadsTheInputItWasGiven) {
  for (const std::optional<std::string>& input :
       {std::optional<std::string>("He said \"hi\"\n  -x "), std::optional<std::string>()}) {
    Options o;
    o.input = input;
    auto child = start_child("/bin/cat", {}, o);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(static_cast<bool>(child->in), input.has_value());
    std::thread writer;
    if (child->in) writer = std::thread([&] { send_input(child->in.get(), *input); });
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(child->out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    if (writer.joinable()) writer.join();
    EXPECT_EQ(out, input.value_or(""));
    ASSERT_TRUE(wait_exited(child->pid));
    reap_child(child->pid);
  }
}

// A write into a program that never reads ends once its owner stops the input.
TEST(StartedChild, StoppingTheInputEndsAWriteNothingReads) {
  Options o;
  o.input = std::string();
  auto child = start_child("/bin/sleep", {"30"}, o);
  ASSERT_TRUE(child) << child.error();
  std::atomic<bool> ended = false;
  std::thread writer([&] {
    send_input(child->in.get(), std::string(64u << 20, 'x'));
    ended = true;
  });
  // Once the socket holds what it can, the write waits on the program.
  ASSERT_TRUE(test::poll_until(
      [&] {
        int queued = 0;
        return ::ioctl(child->in.get(), SIOCOUTQ, &queued) == 0 && queued > 0;
      },
      test::kEventBound));
  stop_input(child->in.get());
  writer.join();
  EXPECT_TRUE(ended);
  ::kill(child->pid, SIGKILL);
  ASSERT_TRUE(wait_exited(child->pid));
  reap_child(child->pid);
}

}  // namespace
}  // namespace velkor::platform::process
