// A terminal driven as the interface drives it: a page of velkor-testhost over its WebSocket.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <set>

#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "support/proc.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(TerminalThroughTesthost, APageStartsATerminalAndReadsItsOutput) {
  test::TempDir tmp;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  for (const char* event : {"pty-output", "pty-exited"}) {
    auto id = page.call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}});
    ASSERT_TRUE(id) << id.error();
  }
  auto started = page.call("pty_start", {{"id", "ws-1"},
                                         {"shell", "/bin/bash"},
                                         {"args", {"--noprofile", "--norc", "--noediting", "-i"}}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(page.call("pty_input", {{"id", "ws-1"}, {"data", "echo h''i\n"}}));

  std::string output;
  while (output.find("hi\r\n") == std::string::npos) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error() << " after: " << output;
    ASSERT_EQ((*m)["t"], "event") << *m;
    ASSERT_EQ((*m)["event"], "pty-output") << *m;
    EXPECT_EQ((*m)["payload"]["session_id"], "ws-1");
    output += (*m)["payload"]["data"].get<std::string>();
  }

  ASSERT_TRUE(page.call("pty_kill", {{"id", "ws-1"}}));
  int exited = 0;
  while (exited < 2) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error();
    if ((*m)["event"] == "pty-exited") {
      EXPECT_EQ((*m)["payload"], Json({{"session_id", "ws-1"}}));
      ++exited;
    }
  }
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A page that listens to terminal output, on a fresh host.
struct Listening {
  test::TempDir tmp;
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> ws;
  void start() {
    auto h = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
    ASSERT_TRUE(h) << h.error();
    host = std::move(*h);
    auto w = test::WsClient::connect(host->port(), "/ipc?token=" + host->token());
    ASSERT_TRUE(w) << w.error();
    ws = std::move(*w);
    for (const char* event : {"pty-output", "pty-exited"}) {
      auto id = ws->call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}});
      ASSERT_TRUE(id) << id.error();
    }
  }
};

// `seq 1 N` as the terminal shows it: one number a line, each line ending in "\r\n".
class SeqChecker {
 public:
  // False at the first byte out of order.
  bool feed(std::string_view data) {
    for (char c : data) {
      if (c == '\r') continue;
      if (c != '\n') {
        line_.push_back(c);
        continue;
      }
      if (line_ != std::to_string(next_)) return false;
      ++next_;
      line_.clear();
    }
    return true;
  }
  std::uint64_t lines() const { return next_ - 1; }
  bool between_lines() const { return line_.empty(); }

 private:
  std::uint64_t next_ = 1;
  std::string line_;
};

TEST(TerminalThroughTesthost, OutputNobodyReadsWaitsForThePageAndArrivesWholeLater) {
  Listening l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  auto& page = *l.ws;
  auto base = test::resident_bytes(l.host->pid());
  ASSERT_TRUE(base);

  // About 100 MB as the terminal shows it: 12.5 million numbered lines.
  constexpr std::uint64_t kLines = 12'500'000;
  auto started = page.call("pty_start", {{"id", "flood"},
                                         {"shell", "/bin/bash"},
                                         {"args", {"--noprofile", "--norc", "-c", fmt::format("seq 1 {}", kLines)}}});
  ASSERT_TRUE(started) << started.error();

  // The page reads nothing for a while: the host holds back instead of queueing the output.
  std::size_t peak = *base;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    auto rss = test::resident_bytes(l.host->pid());
    ASSERT_TRUE(rss);
    peak = std::max(peak, *rss);
  }
  EXPECT_LT(peak - *base, 64u << 20) << "resident memory grew from " << *base << " to " << peak;

  // Then it reads, and gets every line in order.
  SeqChecker seq;
  std::size_t events = 0;
  for (;;) {
    auto m = page.next_message(30s);
    ASSERT_TRUE(m) << m.error() << " after " << seq.lines() << " lines";
    if ((*m)["event"] == "pty-exited") break;
    ASSERT_EQ((*m)["event"], "pty-output") << *m;
    ASSERT_EQ((*m)["payload"]["session_id"], "flood");
    ASSERT_TRUE(seq.feed((*m)["payload"]["data"].get_ref<const std::string&>())) << "after " << seq.lines();
    ++events;
  }
  EXPECT_EQ(seq.lines(), kLines);
  EXPECT_TRUE(seq.between_lines());
  EXPECT_LT(events, kLines / 100);  // output comes in large pieces, not one event per read
  ASSERT_TRUE(page.call("pty_kill", {{"id", "flood"}}));
  auto status = l.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

TEST(TerminalThroughTesthost, AHeldTerminalIsStillKilledAndTheHostStillStops) {
  Listening l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  auto& page = *l.ws;
  ASSERT_TRUE(page.call("pty_start", {{"id", "yes"}, {"shell", "/usr/bin/yes"}}));
  std::this_thread::sleep_for(1s);  // unread, the output fills the way to the page and stops
  // The kill's reply comes after a backlog of output; reading it also drains that.
  auto killed = page.call("pty_kill", {{"id", "yes"}});
  ASSERT_TRUE(killed) << killed.error();
  int exited = 0;
  while (exited < 2) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error();
    if ((*m)["event"] == "pty-exited") ++exited;
  }

  ASSERT_TRUE(page.call("pty_start", {{"id", "yes-2"}, {"shell", "/usr/bin/yes"}}));
  std::this_thread::sleep_for(1s);
  auto status = l.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
}

TEST(TerminalThroughTesthost, AKeystrokesEchoComesBackWithoutWaitingForAnAcknowledgement) {
  Listening l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  auto& page = *l.ws;
  ASSERT_TRUE(page.call("pty_start", {{"id", "keys"}, {"shell", "/bin/cat"}}));
  std::vector<double> ms;
  for (int i = 0; i < 40; ++i) {
    std::string key(1, static_cast<char>('a' + i % 26));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(page.call("pty_input", {{"id", "keys"}, {"data", key}}));
    for (;;) {
      auto m = page.next_message(5s);
      ASSERT_TRUE(m) << m.error();
      if ((*m)["event"] == "pty-output" && (*m)["payload"]["data"].get<std::string>().find(key) != std::string::npos) {
        break;
      }
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // A delayed acknowledgement would hold every echo for about 40 ms.
  EXPECT_LT(ms[ms.size() / 2], 20.0) << "median round trip in ms";
  ASSERT_TRUE(page.call("pty_kill", {{"id", "keys"}}));
  auto status = l.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// Sends a call without waiting for its answer.
void send_call(test::WsClient& page, std::uint64_t id, const std::string& cmd, const Json& args) {
  page.send_text(Json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

void git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-C", dir.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto run = platform::process::run("git", all);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success()) << run->err;
}

// Typing and settings never wait for a command that waits on a file or on the network: here a
// read of a pipe nobody writes to and a pull from a remote that never answers (git would wait
// its whole ten minutes). The host still ends on SIGTERM although the read never returns.
TEST(TerminalThroughTesthost, TypingAndSettingsAnswerWhileGitWaitsOnAPipeAndASilentRemote) {
  test::TempDir tmp;
  const auto fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::SilentServer remote;
  ASSERT_NE(remote.port(), 0);
  const auto repo = tmp.path() / "repo";
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"remote", "add", "origin", "git://127.0.0.1:" + std::to_string(remote.port()) + "/repo.git"});
  git(repo, {"config", "branch.main.remote", "origin"});
  git(repo, {"config", "branch.main.merge", "refs/heads/main"});

  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;
  ASSERT_TRUE(page.call("plugin:event|listen", {{"event", "pty-output"}, {"target", {{"kind", "Any"}}}}));
  ASSERT_TRUE(page.call("pty_start", {{"id", "t1"},
                                      {"shell", "/bin/bash"},
                                      {"args", {"--noprofile", "--norc", "--noediting", "-i"}}}));

  constexpr std::uint64_t kRead = 9001, kPull = 9002;
  send_call(page, kRead, "git_read_file", {{"path", fifo.string()}});
  send_call(page, kPull, "git_pull", {{"dir", repo.string()}});
  // git has reached the remote and waits for its answer.
  ASSERT_TRUE(remote.connected_within(30s)) << "git never connected to the remote";

  ASSERT_TRUE(page.call("pty_input", {{"id", "t1"}, {"data", "echo h''i\n"}}));
  std::string output;
  std::set<std::uint64_t> answered;
  while (output.find("hi\r\n") == std::string::npos) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error() << " after: " << output;
    if ((*m)["t"] == "reply") answered.insert((*m)["id"].get<std::uint64_t>());
    else if ((*m)["event"] == "pty-output") output += (*m)["payload"]["data"].get<std::string>();
  }
  auto setting = page.call("get_setting", {{"key", "theme"}});
  ASSERT_TRUE(setting) << setting.error();
  EXPECT_EQ(*setting, Json(nullptr));
  ASSERT_TRUE(page.call("pty_resize", {{"id", "t1"}, {"cols", 100}, {"rows", 40}}));
  EXPECT_FALSE(answered.contains(kPull)) << "the pull was expected to be still waiting on its remote";

  // The whole exit is bounded by the lanes' wait, well inside this limit; a host that waits for
  // the read would be killed by stop() after its own limit and fail here.
  auto t0 = std::chrono::steady_clock::now();
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

// Reads the page's messages until the terminal's output holds `text`; the output so far.
Result<std::string> output_until(test::WsClient& page, const std::string& id, const std::string& text,
                                 std::string& output) {
  while (output.find(text) == std::string::npos) {
    auto m = page.next_message(15s);
    if (!m) return fail(m.error() + " after: " + output);
    if ((*m)["event"] == "pty-output" && (*m)["payload"]["session_id"] == id) {
      output += (*m)["payload"]["data"].get<std::string>();
    }
  }
  return output;
}

// The processes of a group that have not ended.
std::vector<pid_t> live_members(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& p : test::all_proc_stats())
    if (p.pgrp == group && p.state != 'Z') out.push_back(p.pid);
  return out;
}

// A program in raw mode that reads nothing, with a megabyte pasted into it: the terminal takes a
// little and the rest waits. The kill neither waits behind that input nor leaves the program
// running.
TEST(TerminalThroughTesthost, AKillEndsARawModeProgramAtOnceWhateverInputWaits) {
  Listening l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  auto& page = *l.ws;
  ASSERT_TRUE(page.call("pty_start", {{"id", "raw"},
                                      {"shell", "/bin/sh"},
                                      {"args", {"-c", "echo PG=$$; stty raw -echo; echo READY; sleep 600 & exec sleep 600"}}}));
  std::string output;
  auto ready = output_until(page, "raw", "READY\n", output);
  ASSERT_TRUE(ready) << ready.error();
  pid_t group = std::stoi(output.substr(output.find("PG=") + 3));
  EXPECT_EQ(live_members(group).size(), 2u);

  auto paste = page.call("pty_input", {{"id", "raw"}, {"data", std::string(1u << 20, 'x')}});
  ASSERT_TRUE(paste) << paste.error();
  // The terminal's lane is not held by the waiting input.
  ASSERT_TRUE(page.call("pty_resize", {{"id", "raw"}, {"cols", 100}, {"rows", 40}}));
  ASSERT_TRUE(page.call("pty_input", {{"id", "raw"}, {"data", "more"}}));

  auto t0 = std::chrono::steady_clock::now();
  auto killed = page.call("pty_kill", {{"id", "raw"}});
  ASSERT_TRUE(killed) << killed.error();
  while (!live_members(group).empty() && std::chrono::steady_clock::now() - t0 < 2s) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(live_members(group).empty()) << "the group still runs 2 s after the kill";
  int exited = 0;
  while (exited < 2) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error();
    if ((*m)["event"] == "pty-exited") ++exited;
  }
  EXPECT_EQ(page.call("pty_input", {{"id", "raw"}, {"data", "x"}}).error(), "Session 'raw' not found");
  auto status = l.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
}

// Pasted into a program that does not read yet, input waits up to its bound; the paste that would
// pass it is refused at once with the reason, and everything taken before reaches the program, in
// order, once it reads.
TEST(TerminalThroughTesthost, InputBeyondTheBoundIsRefusedAndWhatWasTakenArrivesWhole) {
  Listening l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  auto& page = *l.ws;
  const auto dir = l.tmp.path();
  ASSERT_TRUE(page.call(
      "pty_start",
      {{"id", "paste"},
       {"shell", "/bin/sh"},
       {"cwd", dir.string()},
       {"args",
        {"-c", "stty raw -echo; echo READY; while [ ! -s go ]; do sleep 0.05; done; "
               "head -c \"$(cat go)\" | cmp - expect && echo SAME"}}}));
  std::string output;
  auto ready = output_until(page, "paste", "READY\n", output);
  ASSERT_TRUE(ready) << ready.error();

  constexpr std::size_t kChunk = 512u << 10, kBound = 4u << 20;
  std::string taken;
  std::optional<std::string> refused;
  for (int i = 0; i < 12 && !refused; ++i) {
    std::string chunk(kChunk, static_cast<char>('a' + i));
    auto r = page.call("pty_input", {{"id", "paste"}, {"data", chunk}});
    if (r) taken += chunk;
    else refused = r.error();
  }
  ASSERT_TRUE(refused) << "12 pastes of 512 KiB were all taken";
  const std::string head = "Failed to send input: the terminal's program is not reading its input (";
  const std::string tail = fmt::format(" bytes waiting, at most {} may wait)", kBound);
  ASSERT_TRUE(refused->starts_with(head) && refused->ends_with(tail)) << *refused;
  auto waiting = std::stoull(refused->substr(head.size()));
  EXPECT_LE(waiting, kBound);
  EXPECT_GT(waiting + kChunk, kBound);
  EXPECT_GE(taken.size(), waiting);

  // The program starts reading: every byte taken arrives, in order, and nothing of the refused paste.
  test::write_file(dir / "expect", taken);
  test::write_file(dir / "go.part", std::to_string(taken.size()));
  std::filesystem::rename(dir / "go.part", dir / "go");
  auto same = output_until(page, "paste", "SAME", output);
  ASSERT_TRUE(same) << same.error();
  ASSERT_TRUE(page.call("pty_kill", {{"id", "paste"}}));
  auto status = l.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
