// A terminal driven as the interface drives it: a page of velkor-testhost over its WebSocket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/testhost_client.h"
#include "support/proc.h"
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

}  // namespace
}  // namespace velkor
