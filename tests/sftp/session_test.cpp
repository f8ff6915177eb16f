// The session cache against the real sshd: trust of host keys in the known-hosts file, one
// login per account, logins with other credentials, dead connections, the channel guard, and
// commands run through the door.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "sftp_fixture.h"
#include "support/poll_until.h"
#include "support/silent_server.h"

namespace velkor::test {
namespace {

[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

using namespace std::chrono_literals;

std::string public_key_blob(const std::filesystem::path& pub) {
  std::istringstream in(read_file(pub));
  std::string type, blob;
  in >> type >> blob;
  return blob;
}

class SftpTrust : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    if (sshd) std::filesystem::remove(ssh::known_hosts::path());
  }
  std::string mismatch() const {
    return fmt::format("SSH host key mismatch for 127.0.0.1:{}: the server's host key differs", sshd->port);
  }
  ProgramRun openssh(const std::string& checking) const {
    return run_program({"/usr/bin/ssh", "-o", "StrictHostKeyChecking=" + checking, "-o",
                        "UserKnownHostsFile=" + ssh::known_hosts::path().string(), "-o",
                        "GlobalKnownHostsFile=/dev/null", "-o", "HashKnownHosts=yes", "-o", "BatchMode=yes", "-o",
                        "IdentitiesOnly=yes", "-i", sshd->key_plain.string(), "-p", std::to_string(sshd->port),
                        sshd->user + "@127.0.0.1", "true"});
  }
};

TEST_F(SftpTrust, TheLineWeRecordIsOneOpenSshTrusts) {
  auto key = call("sftp_connect");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, Json(fmt::format("{}@127.0.0.1:{}", sshd->user, sshd->port)));
  auto file = ssh::known_hosts::path();
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read(file),
            fmt::format("[127.0.0.1]:{} ssh-ed25519 {}\n", sshd->port, public_key_blob(sshd->host_key_a_pub)));
  auto ssh = openssh("yes");
  EXPECT_EQ(ssh.status, 0) << ssh.output;
}

TEST_F(SftpTrust, AHashedLineWrittenByOpenSshIsTrusted) {
  auto ssh = openssh("accept-new");
  ASSERT_EQ(ssh.status, 0) << ssh.output;
  auto written = read(ssh::known_hosts::path());
  ASSERT_TRUE(written.starts_with("|1|")) << written;
  auto listed = call("sftp_list_dir", {{"path", "."}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(read(ssh::known_hosts::path()), written);
}

TEST_F(SftpTrust, AnotherKeyOrAnotherTypeIsRefusedBeforeAnyLogin) {
  ASSERT_TRUE(call("sftp_connect"));
  for (auto variant : {Variant::HostKeyB, Variant::EcdsaOnly}) {
    SCOPED_TRACE(static_cast<int>(variant));
    ASSERT_TRUE(sshd->start(variant));
    ASSERT_TRUE(call("sftp_disconnect"));
    int before = settled_logins();
    auto r = call("sftp_list_dir", {{"path", "."}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(mismatch())) << r.error();
    EXPECT_EQ(settled_logins(), before);
    // Nothing was cached: the real server, back again, needs a login of its own.
    ASSERT_TRUE(sshd->start(Variant::Normal));
    ASSERT_TRUE(call("sftp_list_dir", {{"path", "."}}));
    EXPECT_EQ(settled_logins(), before + 1);
  }
}

TEST_F(SftpTrust, AfterAResetTheNextKeyIsRecorded) {
  ASSERT_TRUE(call("sftp_connect"));
  ASSERT_TRUE(sshd->start(Variant::HostKeyB));
  ASSERT_TRUE(call("sftp_disconnect"));
  auto reset = f.call("ssh_host_key_reset", {{"host", "127.0.0.1"}, {"port", sshd->port}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, Json(true));
  auto r = call("sftp_list_dir", {{"path", "."}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read(ssh::known_hosts::path()),
            fmt::format("[127.0.0.1]:{} ssh-ed25519 {}\n", sshd->port, public_key_blob(sshd->host_key_b_pub)));
}

TEST_F(SftpTrust, AnUnusableTrustFileFailsClosed) {
  std::filesystem::create_directories(ssh::known_hosts::path());
  int before = settled_logins();
  auto r = call("sftp_connect");
  std::filesystem::remove(ssh::known_hosts::path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(fmt::format("Cannot check the host key of 127.0.0.1:{}: ", sshd->port)))
      << r.error();
  EXPECT_EQ(settled_logins(), before);
}

class SftpCache : public SftpTest {};

TEST_F(SftpCache, OneLoginServesEveryCallUntilDisconnect) {
  int before = settled_logins();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(call("sftp_list_dir", {{"path", "."}}));
  EXPECT_EQ(settled_logins(), before + 1);
  auto gone = f.call("sftp_disconnect", {{"host", "127.0.0.1"}, {"port", sshd->port}, {"username", sshd->user}});
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, Json(nullptr));
  ASSERT_TRUE(call("sftp_list_dir", {{"path", "."}}));
  EXPECT_EQ(settled_logins(), before + 2);
}

TEST_F(SftpCache, AWrongPasswordIsNotServedTheCachedSession) {
  ASSERT_TRUE(call("sftp_list_dir", {{"path", "."}}));
  int after_first = settled_logins();
  auto wrong = call("sftp_list_dir", {{"path", "."}, {"password", "not the password"}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Password auth failed: [Session(-18)]")) << wrong.error();
  // The right password still finds the session it logged in with.
  ASSERT_TRUE(call("sftp_list_dir", {{"path", "."}}));
  EXPECT_EQ(settled_logins(), after_first);
  // A key login is another credential: it logs in once and then keeps its session.
  Json key{{"password", nullptr}, {"keyPath", sshd->key_plain.string()}};
  ASSERT_TRUE(call("sftp_list_dir", with({{"path", "."}}, key)));
  ASSERT_TRUE(call("sftp_list_dir", with({{"path", "."}}, key)));
  EXPECT_EQ(settled_logins(), after_first + 1);
}

TEST_F(SftpCache, EachWayOfLoggingInAnswersAsTheAccountAllows) {
  TempDir dir;
  auto rsa = dir / "id_rsa";
  auto made = run_program({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", rsa.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  auto keys = sshd->home / ".ssh/authorized_keys";
  auto authorized = read(keys);
  write_file(keys, authorized + read(rsa.string() + ".pub"));
  chown_to_account(keys);

  struct Case {
    std::string name;
    Json credentials;
    std::string answer;  // the start of the failure, empty for success
  } cases[] = {
      {"key", {{"password", nullptr}, {"keyPath", sshd->key_plain.string()}}, ""},
      {"password", {{"password", sshd->password}}, ""},
      // An empty key path is a key path: the password is never tried.
      {"empty key path", {{"password", sshd->password}, {"keyPath", ""}}, "Key auth failed: [Session("},
      {"none", {{"password", nullptr}}, "No authentication method provided"},
      {"key with a passphrase",
       {{"password", nullptr}, {"keyPath", sshd->key_encrypted.string()}},
       "Key auth failed: [Session("},
      // libssh2 1.10 signs with SHA-1 only, which OpenSSH 9 refuses.
      {"rsa key", {{"password", nullptr}, {"keyPath", rsa.string()}}, "Key auth failed: [Session("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call("sftp_disconnect"));
    auto r = call("sftp_connect", c.credentials);
    if (c.answer.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.answer)) << r.error();
    }
  }
  write_file(keys, authorized);
}

TEST_F(SftpCache, AConnectionThatDiedIsReplacedAtTheNextCall) {
  ASSERT_TRUE(call("sftp_list_dir", {{"path", "."}}));
  int before = settled_logins();
  sshd->kill_connections();
  auto r = call("sftp_list_dir", {{"path", "."}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(settled_logins(), before + 1);
}

TEST_F(SftpCache, AnUnansweredConnectionEndsAtTheSessionTimeOut) {
  SilentServer silent;
  sftp::SftpState quick(sftp::Timeouts{.connect = 1000ms, .socket = 1000ms, .session = 500ms});
  auto r = quick.get_ssh_session(sftp::Target{"127.0.0.1", silent.port(), "x", "y", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SSH handshake failed: [Session(")) << r.error();
}

// A listener whose queue of unaccepted connections is full: the kernel drops further attempts
// unanswered, so a connect waits for as long as the client lets it.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 16 && !full; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(c);
      if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      pollfd p{c, POLLOUT, 0};
      full = ::poll(&p, 1, 300) == 0;
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::uint16_t port = 0;
  bool full = false;

 private:
  int fd_ = -1;
  std::vector<int> fillers_;
};

TEST_F(SftpCache, AConnectionNeverAnsweredEndsAtTheConnectTimeOut) {
  FullListener listener;
  if (!listener.full) GTEST_SKIP() << "this kernel answers every connection attempt";
  sftp::SftpState quick(sftp::Timeouts{.connect = 300ms, .socket = 1000ms, .session = 1000ms});
  auto r = quick.get_ssh_session(sftp::Target{"127.0.0.1", listener.port, "x", "y", std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to connect: Connection timed out (os error 110)");
}

TEST_F(SftpCache, AUseWaitsForTheUseOfItsAccountOnly) {
  auto folder = remote_dir("guard");
  auto fifo = folder / "slow";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  chown_to_account(folder);
  ASSERT_TRUE(call("sftp_connect"));
  ASSERT_TRUE(f.call("sftp_connect", account("localhost")));

  // A command on the host reads a pipe that this test fills, so it holds its account's guard
  // until told.
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  auto held = std::async(std::launch::async, [&] { return sftp::exec(*state, t, "cat " + fifo.string()); });
  // The pipe takes a writer once the command has opened it.
  int writer = -1;
  (void)test::poll_until(
      [&] {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
      },
      test::kEventBound);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "first", 5), 5);

  auto same = std::async(std::launch::async, [&] { return call("sftp_list_dir", {{"path", folder.string()}}); });
  auto other = f.call("sftp_list_dir", with(account("localhost"), {{"path", folder.string()}}));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(same.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(held.wait_for(0ms), std::future_status::timeout);

  ::close(writer);
  auto done = held.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->out, "first");
  auto listed = same.get();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "slow");
}

// sshd answers a channel's close only once its command has ended: a run past its overall limit
// must not wait for that, and the account's next command is served right after.
TEST_F(SftpCache, ACommandPastItsTimeLimitEndsTheRunAndFreesTheAccount) {
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  sftp::ExecOptions options;
  options.time_limit = 500ms;
  auto run = std::async(std::launch::async,
                        [&] { return sftp::exec_staged(*state, t, "echo started; exec sleep 5", options); });
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the run outlived its limit";
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().past_limit);
  EXPECT_EQ(r.error().text, "Failed to read command output: the command ran longer than 500 ms");
  EXPECT_EQ(r.error().partial.out, "started\n");
  auto next = sftp::exec(*state, t, "echo next");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->out, "next\n");
  // A run that ends within its limit is answered as any other.
  options.time_limit = 20s;
  auto quick = sftp::exec_staged(*state, t, "echo quick", options);
  ASSERT_TRUE(quick) << quick.error().text;
  EXPECT_EQ(quick->out, "quick\n");
}

TEST_F(SftpCache, ACommandGivesItsOutputErrorsAndStatus) {
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  auto r = sftp::exec(*state, t, "echo o; echo e >&2; exit 3");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "o\n");
  EXPECT_EQ(r->err, "e\n");
  EXPECT_EQ(r->exit_status, 3);

  // Far more on standard error than the channel's window holds, before anything on output.
  auto big = sftp::exec(*state, t, "head -c 8000000 /dev/zero >&2; echo done");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->out, "done\n");
  EXPECT_EQ(big->err.size(), 8000000u);
  EXPECT_EQ(big->exit_status, 0);

  auto capped = sftp::exec(*state, t, "head -c 100000 /dev/zero", 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "Failed to read command output: more than 1000 bytes");
  // The session serves the next command all the same.
  auto again = sftp::exec(*state, t, "echo again");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->out, "again\n");
}

// Where a run stopped decides whether a caller may run it again: only a session that died in the
// cache before the host took the command.
TEST_F(SftpCache, AFailedCommandSaysWhereItStopped) {
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  sftp::Target closed = t;
  closed.port = 1;
  auto refused = sftp::exec_staged(*state, closed, "true");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, sftp::ExecStage::Session);
  EXPECT_TRUE(refused.error().text.starts_with("Failed to connect: ")) << refused.error().text;

  ASSERT_TRUE(sftp::exec_staged(*state, t, "true"));
  sshd->kill_connections();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto dead = sftp::exec_staged(*state, t, "touch ~/ran-on-a-dead-session");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().stage, sftp::ExecStage::Start);
  EXPECT_TRUE(dead.error().cached);
  EXPECT_TRUE(dead.error().text.starts_with("Channel open failed: ") || dead.error().text.starts_with("Exec failed: "))
      << dead.error().text;
  EXPECT_FALSE(std::filesystem::exists(sshd->home / "ran-on-a-dead-session"));
  state->invalidate_session(sftp::session_key(t));

  auto capped = sftp::exec_staged(*state, t, "head -c 100000 /dev/zero", 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().stage, sftp::ExecStage::Output);
  EXPECT_EQ(capped.error().reason, "more than 1000 bytes");

  auto killed = sftp::exec_staged(*state, t, "kill -TERM $$");
  ASSERT_TRUE(killed) << killed.error().text;
  EXPECT_EQ(killed->exit_signal, "TERM");
}

// Large output handed on in pieces: whole and in order whether it fits the reader's first block or
// crosses many (the pieces then reach their consumer on another thread), none kept in `out`, the
// cap counted on what was read; and what the consumer throws reaches the caller, the read
// stopped, the account serving the next command.
TEST_F(SftpCache, BulkOutputReachesItsPiecesInOrder) {
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  // Numbered lines, so a piece lost, doubled or out of place shows.
  auto lines = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
  };
  for (std::size_t count : {0u, 3u, 30'000u, 40'000u, 1'000'000u}) {
    SCOPED_TRACE(count);
    std::string got;
    std::size_t calls = 0;
    auto r = sftp::exec_bulk(*state, t, fmt::format("seq 1 {}; echo e >&2; exit 4", count), 64u << 20,
                             [&](std::string_view piece) {
                               EXPECT_FALSE(piece.empty());
                               ++calls;
                               got.append(piece);
                             });
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(r->out.empty());
    EXPECT_EQ(r->err, "e\n");
    EXPECT_EQ(r->exit_status, 4);
    EXPECT_TRUE(got == lines(count)) << got.size() << " bytes";
    if (count == 1'000'000u) {
      EXPECT_GT(calls, 8u) << "more pieces than the reader has blocks";
    }
  }

  const std::string exact = "head -c 3000000 /dev/zero";
  std::size_t handed = 0;
  ASSERT_TRUE(sftp::exec_bulk(*state, t, exact, 3'000'000, [&](std::string_view p) { handed += p.size(); }));
  EXPECT_EQ(handed, 3'000'000u);
  handed = 0;
  auto over = sftp::exec_bulk(*state, t, exact, 2'999'999, [&](std::string_view p) { handed += p.size(); });
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "Failed to read command output: more than 2999999 bytes");
  EXPECT_LE(handed, 2'999'999u);

  std::size_t taken = 0;
  EXPECT_THROW(sftp::exec_bulk(*state, t, "head -c 50000000 /dev/zero", 64u << 20,
                               [&](std::string_view p) {
                                 taken += p.size();
                                 if (taken > (2u << 20)) throw std::runtime_error("full");
                               }),
               std::runtime_error);
  EXPECT_LT(taken, 20'000'000u) << "the read stops soon after its consumer fails";
  auto next = sftp::exec_bulk(*state, t, "echo next", 1000, [&](std::string_view) {});
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->exit_status, 0);
}

// Reading one stream may take the other's last packets off the socket; the run must still end
// at once instead of waiting on a silent socket for its time-out. The window for that is narrow
// (a packet arriving between the reads of the two streams; seen under a heavy load): the runs
// are repeated with a short time-out so that a stall fails fast.
TEST_F(SftpCache, OutputLeftInTheLibrarysQueueIsRead) {
  sftp::SftpState quick(sftp::Timeouts{std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(3)});
  sftp::Target t{"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt};
  for (int i = 0; i < 25; ++i) {
    auto r = sftp::exec(quick, t, "head -c 3145728 /dev/zero >&2; echo done");
    ASSERT_TRUE(r) << "run " << i << ": " << r.error();
    EXPECT_EQ(r->out, "done\n");
    EXPECT_EQ(r->err.size(), 3145728u);
  }
}

}  // namespace
}  // namespace velkor::test
