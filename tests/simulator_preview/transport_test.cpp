// The host transport on this machine and on a fixture terminal's borrowed connection: the same
// command table on both, streams of the three kinds, the texts of every failure.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "simulator_preview/simulator_preview.h"
#include "ssh/ssh_terminal.h"
#include "support/poll_until.h"
#include "support/sshd_fixture.h"
#include "support/preview/fakes.h"
#include "text/text.h"

namespace velkor::test {

[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

namespace {

namespace transport = simulator_preview::transport;
using namespace std::chrono_literals;

// A TCP server on 127.0.0.1 for one connection, run by `serve` on a thread of its own.
class OneShotServer {
 public:
  template <class F>
  explicit OneShotServer(F serve) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this, serve] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        serve(c);
        ::close(c);
      }
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port = 0;

 private:
  int fd_ = -1;
  std::thread thread_;
};

void send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void echo(int fd) {
  char buf[65536];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    send_all(fd, std::string(buf, static_cast<std::size_t>(n)));
  }
}

struct ExecCase {
  const char* what;
  std::string command;
  std::string want;
};

std::vector<ExecCase> exec_table() {
  return {
      {"output, then error, trimmed", "printf 'a\\n'; printf 'b\\n' >&2", "a\nb"},
      {"a silent failure is no error", "exit 1", ""},
      {"bytes that are not UTF-8", "printf '\\377\\376'", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"white space around is trimmed", "printf '  x y \\n\\n'", "x y"},
  };
}

TEST(TransportLocal, CommandsAndTheirTexts) {
  for (const auto& c : exec_table()) {
    SCOPED_TRACE(c.what);
    auto r = transport::exec(nullptr, c.command);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

// The bound ends the command and everything it started, and the text names its whole seconds.
TEST(TransportLocal, ATimeOutEndsTheWholeGroup) {
  const std::string cmd = "sleep 30.4711 & sleep 30.4712";
  auto r = transport::exec_with_timeout(nullptr, cmd, 1500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "local command '" + cmd + "' timed out after 1s");
  EXPECT_TRUE(poll_until([] { return pids_with_cmdline("sleep 30.471").empty(); }, kEventBound));
}

TEST(TransportLocal, AChildWhoseErrorClosesKeepsGivingOutput) {
  auto s = transport::local_child_stream("printf 'e\\n' >&2; exec 2>&-; for i in 1 2 3; do echo $i; sleep 0.05; done");
  ASSERT_TRUE(s) << s.error();
  std::string out, err;
  for (;;) {
    auto c = s->next_chunk();
    if (c.kind == transport::ChunkKind::End) break;
    (c.kind == transport::ChunkKind::Out ? out : err) += c.bytes;
  }
  EXPECT_EQ(out, "1\n2\n3\n");
  EXPECT_EQ(err, "e\n");
}

// A tool that says why it stops and then ends: its error comes before the end, whichever ready
// pipe the coin picks first, and a program that writes errors for ever after its output ended
// still ends, after no more than a pipe's worth of them.
TEST(TransportLocal, WhatAChildWroteToItsErrorComesBeforeItsEnd) {
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE(seed);
    TempDir tmp;
    const auto mark = tmp / "done";
    auto s = transport::local_child_stream(
        fmt::format("echo out; printf 'line 1\\nline 2\\n' >&2; touch {}", mark.string()));
    ASSERT_TRUE(s) << s.error();
    s->seed(seed);
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(mark); }, kEventBound));
    std::this_thread::sleep_for(50ms);  // ended: both pipes ready at the first read
    std::string out, err;
    for (;;) {
      auto c = s->next_chunk(1s);
      if (c.kind == transport::ChunkKind::End) break;
      (c.kind == transport::ChunkKind::Out ? out : err) += c.bytes;
    }
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, "line 1\nline 2\n");
  }

  auto chatty = transport::local_child_stream("exec >&-; while :; do echo err >&2; done");
  ASSERT_TRUE(chatty) << chatty.error();
  chatty->seed(0);
  std::size_t err = 0;
  for (;;) {
    auto c = chatty->next_chunk(1s);
    if (c.kind == transport::ChunkKind::End) break;
    ASSERT_EQ(c.kind, transport::ChunkKind::Err);
    err += c.bytes.size();
    ASSERT_LE(err, 65536u + 8 * 8192u) << "a pipe's worth after the end, a few reads before it";
  }
  chatty->close();
}

TEST(TransportLocal, ClosingAChildStreamEndsItsWholeGroup) {
  auto s = transport::local_child_stream("sleep 30.4721 & sleep 30.4722; echo never");
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(poll_until([] { return pids_with_cmdline("sleep 30.472").size() >= 2; }, kEventBound));
  s->close();
  EXPECT_TRUE(pids_with_cmdline("sleep 30.472").empty());
  EXPECT_EQ(s->next_chunk().kind, transport::ChunkKind::End);
}

// Both pipes full before the first read: standard output (one read takes it all) does not wait
// until standard error (eight reads) is drained, since a coin chooses between ready pipes.
TEST(TransportLocal, AChattyErrorNeverStarvesOutput) {
  TempDir tmp;
  const auto mark = tmp / "filled";
  auto s = transport::local_child_stream(
      fmt::format("head -c 60000 /dev/zero | tr '\\0' o; head -c 60000 /dev/zero | tr '\\0' e >&2; touch {}; sleep 5",
                  mark.string()));
  ASSERT_TRUE(s) << s.error();
  s->seed(42);
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(mark); }, kEventBound));
  std::size_t out = 0, err = 0;
  while (out < 60000) {
    auto c = s->next_chunk();
    ASSERT_NE(c.kind, transport::ChunkKind::End);
    ASSERT_LE(c.bytes.size(), c.kind == transport::ChunkKind::Out ? 65536u : 8192u);
    (c.kind == transport::ChunkKind::Out ? out : err) += c.bytes.size();
  }
  EXPECT_LT(err, 60000u);
  s->close();
}

TEST(TransportLocal, ADetachedProgramOutlivesTheCallWithNullStreams) {
  TempDir tmp;
  const auto script = tmp / "prog";
  write_file(script,
             "#!/bin/sh\nfds=\"$(for n in 0 1 2; do echo \"/fd/$n -> $(readlink /proc/$$/fd/$n)\"; done)\"\n"
             "printf '%s\\n%s\\n' \"$fds\" \"$2\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto out = tmp / "out";
  ASSERT_TRUE(transport::spawn_local_detached(script.string(), {out.string(), "a b; $(x)"}));
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(out); }, kEventBound));
  const auto text = read_file(out);
  for (int fd = 0; fd <= 2; ++fd)
    EXPECT_NE(text.find(fmt::format("/fd/{} -> /dev/null", fd)), std::string::npos) << text;
  EXPECT_NE(text.find("a b; $(x)\n"), std::string::npos) << text;
  auto missing = transport::spawn_local_detached("/nonexistent/emulator", {"-avd", "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot start /nonexistent/emulator: No such file or directory");
}

TEST(TransportLocal, TcpStreamsAndRefusedPorts) {
  const std::string bytes = [] {
    std::string b(100000, '\0');
    std::mt19937 rng(3);
    for (auto& c : b) c = static_cast<char>(rng());
    return b;
  }();
  OneShotServer server([&](int fd) { send_all(fd, bytes); });
  auto s = transport::open_tcp_stream(nullptr, "127.0.0.1", server.port);
  ASSERT_TRUE(s) << s.error();
  std::string got;
  for (;;) {
    auto c = s->next_chunk();
    if (c.kind == transport::ChunkKind::End) break;
    EXPECT_LE(c.bytes.size(), 65536u);
    got += c.bytes;
  }
  EXPECT_EQ(got, bytes);

  const auto port = free_port();
  auto refused = transport::open_tcp_stream(nullptr, "127.0.0.1", port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("local socket 127.0.0.1:{} failed: Connection refused", port));
  auto child = transport::local_child_stream("true");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->write("x").error(), "a local process stream cannot be written");
}

// The lookup script as a host's shell runs it: the SDK roots first, then the PATH.
TEST(HostScripts, TheLookupScriptFindsAFakeSdkElseThePath) {
  namespace toolchain = simulator_preview::toolchain;
  PreviewFakes fakes({"adb"});
  const auto sdk = fakes.root() / "sdk";
  std::filesystem::create_directories(sdk / "platform-tools");
  std::filesystem::create_symlink(std::filesystem::path(VELKOR_PREVIEW_FAKES) / "adb", sdk / "platform-tools/adb");
  const auto on_path = (fakes.bin / "adb").string();
  struct Case {
    const char* what;
    std::string env;
    std::optional<std::string> want;
  } cases[] = {
      {"ANDROID_HOME", "ANDROID_HOME=" + sdk.string() + " ANDROID_SDK_ROOT=", (sdk / "platform-tools/adb").string()},
      {"ANDROID_SDK_ROOT", "ANDROID_HOME=/nonexistent ANDROID_SDK_ROOT=" + sdk.string(),
       (sdk / "platform-tools/adb").string()},
      {"neither: command -v", "ANDROID_HOME= ANDROID_SDK_ROOT=", on_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out =
        transport::exec(nullptr, fmt::format("env {} PATH={} HOME=/nonexistent sh -c {}", c.env, fakes.bin.string(),
                                             text::shell_quote(toolchain::resolve_script(toolchain::HostTool::Adb))));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(toolchain::parse_resolved_path(*out), c.want) << *out;
  }
  auto none = transport::exec(nullptr,
                              fmt::format("env PATH={} HOME=/nonexistent sh -c {}", fakes.bin.string(),
                                          text::shell_quote(toolchain::resolve_script(toolchain::HostTool::Emulator))));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(toolchain::parse_resolved_path(*none), std::nullopt) << *none;
}

// "ready" only while the socket is a real Unix socket and a companion for that UDID runs.
TEST(HostScripts, TheCompanionIsReadyOnlyWithItsSocketAndItsProcess) {
  namespace idb = simulator_preview::idb;
  PreviewFakes fakes({"idb_companion"});
  const std::string udid = fmt::format("VELKOR-TEST-{}", ::getpid());
  const auto sock = idb::companion_socket_path(udid);
  std::filesystem::create_directories("/tmp/idb");
  std::filesystem::remove(sock);
  auto ready = [&] {
    auto r = transport::exec(nullptr, idb::companion_ready_script(udid));
    EXPECT_TRUE(r) << r.error();
    return r.value_or("");
  };
  EXPECT_EQ(ready(), "missing");
  write_file(sock, "not a socket");
  EXPECT_EQ(ready(), "missing");
  std::filesystem::remove(sock);
  // A companion of another UDID serving this socket does not count, nor does one without it.
  const auto companion = (fakes.bin / "idb_companion").string();
  ASSERT_TRUE(transport::exec(
      nullptr, fmt::format("nohup {} --udid OTHER-{} --grpc-domain-sock {} >/dev/null 2>&1 &", companion, udid, sock)));
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(sock); }, kEventBound));
  EXPECT_EQ(ready(), "missing");
  ASSERT_TRUE(transport::exec(
      nullptr, fmt::format("nohup {} --udid {} --grpc-domain-sock {}.other >/dev/null 2>&1 &", companion, udid, sock)));
  // Serving its own socket: the process is past nohup's and env's execs, its command line settled.
  ASSERT_TRUE(poll_until(
      [&] { return std::filesystem::exists(sock + ".other") && pids_with_cmdline("--udid " + udid + " ").size() == 1; },
      kEventBound));
  EXPECT_EQ(ready(), "ready");
  // Its clean-up ends the UDID's companions and removes its socket; the other one is spared.
  idb::kill_stale_companions(nullptr, udid);
  EXPECT_TRUE(poll_until([&] { return pids_with_cmdline("--udid " + udid + " ").empty(); }, kEventBound));
  EXPECT_FALSE(std::filesystem::exists(sock));
  EXPECT_EQ(pids_with_cmdline("--udid OTHER-" + udid).size(), 1u);
  EXPECT_EQ(ready(), "missing");
  for (auto pid : pids_with_cmdline("--udid OTHER-" + udid)) ::kill(pid, SIGKILL);
  std::filesystem::remove(sock + ".other");
}

class TransportSsh : public SshTerminal {
 protected:
  transport::HostTarget borrow() {
    auto id = connect(key_config());
    EXPECT_TRUE(id) << id.error();
    if (!id) return nullptr;
    session = *id;
    auto c = state->sessions->borrow(*id);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : nullptr;
  }
  std::string session;
};

TEST_F(TransportSsh, TheSameCommandTableOnAFixtureSession) {
  use(Variant::NoTmux);
  auto host = borrow();
  ASSERT_TRUE(host);
  for (const auto& c : exec_table()) {
    SCOPED_TRACE(c.what);
    auto r = transport::exec(host, c.command);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
  // Output a background child writes after the shell's exit status still counts: the channel
  // is read to its end of file.
  auto late = transport::exec(host, "(sleep 0.3; echo late) & echo early");
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(*late, "early\nlate");
  auto slow = transport::exec_with_timeout(host, "sleep 30", 1s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "remote command 'sleep 30' timed out after 1s");
  // The terminal is untouched by all of it.
  send(session, "echo term-$((20+22))\n");
  EXPECT_TRUE(wait_output(session, "term-42")) << output(session);
}

TEST_F(TransportSsh, OneSessionsCommandsRunInTurnWhileItsShellEchoes) {
  use(Variant::NoTmux);
  auto host = borrow();
  ASSERT_TRUE(host);
  const auto stamps = sshd->home / "stamps";
  std::filesystem::remove(stamps);
  std::atomic<int> finished{0};
  auto run = [&](const char* name) {
    auto r = transport::exec(host,
                             fmt::format("echo {0}-start >> {1}; sleep 1; echo {0}-end >> {1}", name, stamps.string()));
    EXPECT_TRUE(r) << r.error();
    finished++;
  };
  std::thread a(run, "a"), b(run, "b");
  // Typing reaches the shell while the preview's commands hold their turns.
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(stamps); }, kEventBound));
  send(session, "echo typed-$((6*7))\n");
  EXPECT_TRUE(wait_output(session, "typed-42"));
  const int done_at_echo = finished.load();
  a.join();
  b.join();
  EXPECT_LT(done_at_echo, 2);
  auto lines = read_file(stamps);
  // One command's end before the other's start, whichever went first.
  EXPECT_TRUE(lines == "a-start\na-end\nb-start\nb-end\n" || lines == "b-start\nb-end\na-start\na-end\n") << lines;
}

TEST_F(TransportSsh, DirectTcpipRoundTripsAMebibyteAndRefusedPortsSaySo) {
  use(Variant::NoTmux);
  auto host = borrow();
  ASSERT_TRUE(host);
  OneShotServer server(echo);
  auto s = transport::open_tcp_stream(host, "127.0.0.1", server.port);
  ASSERT_TRUE(s) << s.error();
  std::string sent(1 << 20, '\0');
  std::mt19937 rng(5);
  for (auto& c : sent) c = static_cast<char>(rng());
  std::string got;
  // Written a piece at a time while the echo is read, so neither side's window fills up.
  for (std::size_t at = 0; at < sent.size(); at += 32768) {
    ASSERT_TRUE(s->write(std::string_view(sent).substr(at, 32768)));
    for (;;) {
      auto c = s->next_chunk(5ms);
      if (c.kind == transport::ChunkKind::End || c.bytes.empty()) break;
      got += c.bytes;
    }
  }
  while (got.size() < sent.size()) {
    auto c = s->next_chunk(kEventBound);
    ASSERT_NE(c.kind, transport::ChunkKind::End);
    ASSERT_FALSE(c.bytes.empty()) << "no echo within the bound";
    got += c.bytes;
  }
  EXPECT_TRUE(got == sent);
  s->close();

  const auto port = free_port();
  auto refused = transport::open_tcp_stream(host, "127.0.0.1", port);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(fmt::format("direct-tcpip open failed (127.0.0.1:{}): ", port)))
      << refused.error();

  // An exec stream gives a remote child's output as it comes, and its error apart.
  auto ex = transport::open_exec_stream(host, "echo one; echo two >&2; echo three");
  ASSERT_TRUE(ex) << ex.error();
  std::string out, err;
  for (;;) {
    auto c = ex->next_chunk();
    if (c.kind == transport::ChunkKind::End) break;
    (c.kind == transport::ChunkKind::Out ? out : err) += c.bytes;
  }
  EXPECT_EQ(out, "one\nthree\n");
  EXPECT_EQ(err, "two\n");
}

TEST_F(TransportSsh, AClosedSessionFailsItsCommandsWithTheLibrarysText) {
  use(Variant::NoTmux);
  auto host = borrow();
  ASSERT_TRUE(host);
  ASSERT_TRUE(f.call("ssh_disconnect", {{"sessionId", session}}));
  auto r = transport::exec(host, "true");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("exec channel open failed: ")) << r.error();
}

}  // namespace
}  // namespace velkor::test
