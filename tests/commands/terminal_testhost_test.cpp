// A terminal driven as the interface drives it: a page of velkor-testhost over its WebSocket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <set>

#include "platform/process/process.h"
#include "platform/testhost_client.h"
#include "support/poll_until.h"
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
  auto started = page.call(
      "pty_start", {{"id", "ws-1"}, {"shell", "/bin/bash"}, {"args", {"--noprofile", "--norc", "--noediting", "-i"}}});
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

// Reads until `n` "pty-exited" events have come (a kill is reported to each of the page's two
// listeners).
void wait_for_exits(test::WsClient& page, int n) {
  for (int exited = 0; exited < n;) {
    auto m = page.next_message(15s);
    ASSERT_TRUE(m) << m.error();
    if ((*m)["event"] == "pty-exited") ++exited;
  }
}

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
  ASSERT_NO_FATAL_FAILURE(wait_for_exits(page, 2));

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
  // A delayed acknowledgement would hold every echo for about 40 ms; a loaded machine delays
  // some of them, so the fastest quarter is what tells the two apart.
  EXPECT_LT(ms[ms.size() / 4], 20.0) << "lower-quartile round trip in ms";
  ASSERT_TRUE(page.call("pty_kill", {{"id", "keys"}}));
  auto status = l.host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A page's socket spoken by hand, so that a test decides when pings are answered: a browser
// answers a ping only once its page has taken the messages sent before it.
class RawPage {
 public:
  struct Message {
    Json json;
    std::size_t bytes = 0;
  };

  static Result<std::unique_ptr<RawPage>> connect(std::uint16_t port, const std::string& token) {
    auto page = std::unique_ptr<RawPage>(new RawPage);
    page->fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(page->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("cannot connect");
    page->put(
        fmt::format("GET /ipc?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n",
                    token, port));
    while (page->in_.find("\r\n\r\n") == std::string::npos) {
      if (!page->fill(10s)) return fail("no upgrade answer");
    }
    auto end = page->in_.find("\r\n\r\n") + 4;
    if (page->in_.find(" 101 ") > end) return fail("upgrade refused: " + page->in_.substr(0, end));
    page->in_.erase(0, end);
    return page;
  }

  ~RawPage() { ::close(fd_); }

  // Pings are answered at once, held until `answer_pings`, or never.
  enum class Pings { Answer, Hold, Ignore };
  Pings pings = Pings::Answer;
  std::size_t received = 0;

  void answer_pings() {
    for (auto& p : held_) frame(0xA, p);
    held_.clear();
    pings = Pings::Answer;
  }

  void send_call(std::uint64_t id, const std::string& cmd, const Json& args) {
    frame(0x1, Json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }

  // The next whole text message, or nothing within `limit`.
  std::optional<Message> next(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto m = parse()) return m;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !fill(left)) return std::nullopt;
    }
  }

  // Calls and reads until the answer; other messages are dropped (the test has not started yet).
  Result<Json> call(std::uint64_t id, const std::string& cmd, const Json& args) {
    send_call(id, cmd, args);
    for (;;) {
      auto m = next(10s);
      if (!m) return fail("no answer to " + cmd);
      if (m->json["t"] == "reply" && m->json["id"] == id) return m->json;
    }
  }

 private:
  RawPage() = default;

  void put(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool fill(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[65536];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    received += static_cast<std::size_t>(n);
    return true;
  }

  // A client's frame: masked, here with a zero key.
  void frame(std::uint8_t opcode, std::string_view payload) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      f.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(payload.size() >> 8));
      f.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    f.append(4, '\0');
    f.append(payload);
    put(f);
  }

  // Takes whole frames from `in_` until a text message is complete.
  std::optional<Message> parse() {
    for (;;) {
      if (in_.size() < 2) return std::nullopt;
      auto b0 = static_cast<std::uint8_t>(in_[0]);
      auto b1 = static_cast<std::uint8_t>(in_[1]);
      std::size_t head = 2;
      std::uint64_t len = b1 & 0x7F;
      if (len == 126) {
        if (in_.size() < 4) return std::nullopt;
        len = (static_cast<std::uint8_t>(in_[2]) << 8) | static_cast<std::uint8_t>(in_[3]);
        head = 4;
      } else if (len == 127) {
        if (in_.size() < 10) return std::nullopt;
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<std::uint8_t>(in_[i]);
        head = 10;
      }
      if (in_.size() < head + len) return std::nullopt;
      std::string payload = in_.substr(head, len);
      in_.erase(0, head + len);
      auto opcode = b0 & 0x0F;
      if (opcode == 0x9) {
        if (pings == Pings::Answer) frame(0xA, payload);
        else if (pings == Pings::Hold) held_.push_back(payload);
        continue;
      }
      if (opcode == 0x1 || opcode == 0x0) message_ += payload;
      if (opcode <= 0x2 && (b0 & 0x80)) {
        Message m{Json::parse(message_), message_.size()};
        message_.clear();
        return m;
      }
    }
  }

  int fd_ = -1;
  std::string in_;
  std::string message_;
  std::vector<std::string> held_;
};

// What a page has not taken yet holds the terminal's output back, wherever it waits: a page
// busy drawing leaves it in its socket's buffers, and anything sent later (another terminal's
// echo) would queue behind all of it.
TEST(TerminalThroughTesthost, OutputWaitsForWhatThePageHasTakenNotForWhatItsSocketHolds) {
  test::TempDir tmp;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto raw = RawPage::connect((*host)->port(), (*host)->token());
  ASSERT_TRUE(raw) << raw.error();
  auto& page = **raw;
  std::uint64_t id = 1;
  for (const char* event : {"pty-output", "pty-exited"}) {
    auto r = page.call(id++, "plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}});
    ASSERT_TRUE(r) << r.error();
  }
  constexpr std::uint64_t kLines = 3'000'000;  // about 24 MB as shown
  auto started = page.call(id++, "pty_start",
                           {{"id", "flood"},
                            {"shell", "/bin/bash"},
                            {"args", {"--noprofile", "--norc", "-c", fmt::format("seq 1 {}", kLines)}}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ((*started)["ok"], true) << *started;

  // Busy: every byte is read off the socket, no ping answered.
  page.pings = RawPage::Pings::Hold;
  SeqChecker seq;
  bool exited = false;
  std::size_t before = page.received;
  auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    auto m = page.next(100ms);
    if (!m) continue;
    ASSERT_NE(m->json["event"], "pty-exited") << "the whole flood went out to a page that took none of it";
    ASSERT_TRUE(seq.feed(m->json["payload"]["data"].get_ref<const std::string&>()));
  }
  EXPECT_LT(page.received - before, 2u << 20) << "bytes sent to a page that took nothing";

  // Taking again: the rest follows, every line once and in order.
  page.answer_pings();
  while (!exited) {
    auto m = page.next(30s);
    ASSERT_TRUE(m) << "after " << seq.lines() << " lines";
    if (m->json["event"] == "pty-exited") exited = true;
    else ASSERT_TRUE(seq.feed(m->json["payload"]["data"].get_ref<const std::string&>())) << seq.lines();
  }
  EXPECT_EQ(seq.lines(), kLines);
  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A client that never answers a ping (not every WebSocket library does) is counted by what the
// host wrote, and gets everything.
TEST(TerminalThroughTesthost, AClientThatNeverAnswersPingsStillGetsTheWholeFlood) {
  test::TempDir tmp;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, tmp.path());
  ASSERT_TRUE(host) << host.error();
  auto raw = RawPage::connect((*host)->port(), (*host)->token());
  ASSERT_TRUE(raw) << raw.error();
  auto& page = **raw;
  page.pings = RawPage::Pings::Ignore;
  std::uint64_t id = 1;
  for (const char* event : {"pty-output", "pty-exited"}) {
    ASSERT_TRUE(page.call(id++, "plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}}));
  }
  constexpr std::uint64_t kLines = 1'000'000;
  ASSERT_TRUE(page.call(id++, "pty_start",
                        {{"id", "flood"},
                         {"shell", "/bin/bash"},
                         {"args", {"--noprofile", "--norc", "-c", fmt::format("seq 1 {}", kLines)}}}));
  SeqChecker seq;
  for (;;) {
    auto m = page.next(30s);
    ASSERT_TRUE(m) << "after " << seq.lines() << " lines";
    if (m->json["event"] == "pty-exited") break;
    ASSERT_TRUE(seq.feed(m->json["payload"]["data"].get_ref<const std::string&>())) << seq.lines();
  }
  EXPECT_EQ(seq.lines(), kLines);
  auto status = (*host)->stop(SIGTERM);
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
  ASSERT_TRUE(page.call(
      "pty_start", {{"id", "t1"}, {"shell", "/bin/bash"}, {"args", {"--noprofile", "--norc", "--noediting", "-i"}}}));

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

// A program in raw mode that reads nothing, with a megabyte pasted into it: the terminal takes a
// little and the rest waits. The kill neither waits behind that input nor leaves the program
// running.
TEST(TerminalThroughTesthost, AKillEndsARawModeProgramAtOnceWhateverInputWaits) {
  Listening l;
  ASSERT_NO_FATAL_FAILURE(l.start());
  auto& page = *l.ws;
  ASSERT_TRUE(
      page.call("pty_start", {{"id", "raw"},
                              {"shell", "/bin/sh"},
                              {"args", {"-c", "echo PG=$$; stty raw -echo; echo READY; sleep 600 & exec sleep 600"}}}));
  std::string output;
  auto ready = output_until(page, "raw", "READY\n", output);
  ASSERT_TRUE(ready) << ready.error();
  pid_t group = std::stoi(output.substr(output.find("PG=") + 3));
  EXPECT_EQ(test::live_group_members(group).size(), 2u);

  auto paste = page.call("pty_input", {{"id", "raw"}, {"data", std::string(1u << 20, 'x')}});
  ASSERT_TRUE(paste) << paste.error();
  // The terminal's lane is not held by the waiting input.
  ASSERT_TRUE(page.call("pty_resize", {{"id", "raw"}, {"cols", 100}, {"rows", 40}}));
  ASSERT_TRUE(page.call("pty_input", {{"id", "raw"}, {"data", "more"}}));

  auto killed = page.call("pty_kill", {{"id", "raw"}});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_TRUE(test::poll_until([&] { return test::live_group_members(group).empty(); }, test::kEventBound))
      << "the group still runs long after the kill";
  ASSERT_NO_FATAL_FAILURE(wait_for_exits(page, 2));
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
  ASSERT_TRUE(page.call("pty_start", {{"id", "paste"},
                                      {"shell", "/bin/sh"},
                                      {"cwd", dir.string()},
                                      {"args",
                                       {"-c",
                                        "stty raw -echo; echo READY; while [ ! -s go ]; do sleep 0.05; done; "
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
