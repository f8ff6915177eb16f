// One command line on the account's cached session against the fixture's real sshd: which
// stream answers, output that is not UTF-8, a flood of standard error, one run at a time per
// account, and a cached session whose link died.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "cli_sessions/cli_sessions.h"
#include "sftp/sftp.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

using cli_sessions::ssh_exec;

[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

class SshExec : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
  }
  Result<std::string> run(const std::string& command, const std::string& host = "127.0.0.1") {
    return ssh_exec(state, {host, sshd->port, sshd->user, sshd->password, std::nullopt}, command);
  }
  int logins() const { return sshd->logins(); }
  int settled_logins() const { return sshd->settled_logins(); }

  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  Sshd* sshd = nullptr;
  sftp::SftpState state;
};

TEST_F(SshExec, WhichStreamAnswers) {
  const std::pair<const char*, Result<std::string>> cases[] = {
      {"echo out; echo warn >&2", std::string("out\n")},
      {"echo '  err  ' >&2", fail("err")},
      {"echo '   '; echo err >&2", fail("err")},
      {"true", std::string()},
      {"exit 3", std::string()},
      {"echo x; exit 1", std::string("x\n")},
      {"printf '\\342\\202'", fail("Read stdout failed: stream did not contain valid UTF-8")},
      {"head -c 4194304 /dev/zero | tr '\\0' e >&2; echo ok", std::string("ok\n")},
  };
  for (const auto& [command, want] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(command), want);
  }
}

// Runs of one account wait for each other; another name of the same host is another account.
TEST_F(SshExec, OneRunAtATimePerAccount) {
  const std::string timed = "date +%s%N; sleep 0.5; date +%s%N";
  const auto span = [](const Result<std::string>& r) {
    std::istringstream in(r.value_or(""));
    long long a = 0, b = 0;
    in >> a >> b;
    return std::pair{a, b};
  };
  const auto overlap = [&](const std::string& h1, const std::string& h2) {
    auto a = std::async(std::launch::async, [&] { return run(timed, h1); });
    auto b = std::async(std::launch::async, [&] { return run(timed, h2); });
    auto ra = a.get(), rb = b.get();
    EXPECT_TRUE(ra && rb);
    auto [a0, a1] = span(ra);
    auto [b0, b1] = span(rb);
    return a0 < b1 && b0 < a1;
  };
  // Sessions opened first, so that the logins do not decide the order.
  ASSERT_TRUE(run("true"));
  ASSERT_TRUE(run("true", "localhost"));
  EXPECT_FALSE(overlap("127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(overlap("127.0.0.1", "localhost"));
}

TEST_F(SshExec, ADeadCachedSessionIsReplacedOnce) {
  ASSERT_EQ(run("echo one"), std::string("one\n"));
  const int before = settled_logins();
  sshd->kill_connections();
  EXPECT_EQ(run("echo two"), std::string("two\n"));
  EXPECT_EQ(settled_logins(), before + 1);
  EXPECT_EQ(run("echo three"), std::string("three\n"));
  EXPECT_EQ(settled_logins(), before + 1);
}

}  // namespace
}  // namespace velkor::test
