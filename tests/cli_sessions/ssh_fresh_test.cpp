// One command on a fresh connection against the fixture's real sshd: both texts and the status,
// the login's own failure, and a command that outlives the silence allowed.
#include <gtest/gtest.h>

#include "cli_sessions/cli_sessions.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;
using cli_sessions::ssh_exec_fresh;

[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

class FreshExec : public ::testing::Test {
 protected:
  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
  }
  // The known-hosts file the login trusts the fixture's key in.
  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  Sshd* sshd = nullptr;
};

TEST_F(FreshExec, BothTextsAndTheStatus) {
  auto r =
      ssh_exec_fresh({"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt}, "echo o; echo e >&2; exit 3");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "o\n");
  EXPECT_EQ(r->err, "e\n");
  EXPECT_FALSE(r->success);

  auto ok = ssh_exec_fresh({"127.0.0.1", sshd->port, sshd->user, std::nullopt, sshd->key_plain.string()}, "printf ok");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->out, "ok");
  EXPECT_TRUE(ok->success);
}

TEST_F(FreshExec, TheLoginsOwnFailure) {
  auto r = ssh_exec_fresh({"127.0.0.1", sshd->port, sshd->user, std::string("wrong"), std::nullopt}, "true");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Password auth failed: ")) << r.error();
  auto none = ssh_exec_fresh({"127.0.0.1", sshd->port, sshd->user, std::nullopt, std::nullopt}, "true");
  EXPECT_EQ(none, std::unexpected(std::string("No authentication method provided")));
}

TEST_F(FreshExec, ACommandStillRunningIsNoSuccess) {
  auto r = ssh_exec_fresh({"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt}, "echo started; sleep 30",
                          cli_sessions::FreshExecLimits{60s, 1s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "started\n");
  EXPECT_FALSE(r->success);

  // Ended by a signal: the host reports no status, which libssh2 would read as 0.
  auto killed = ssh_exec_fresh({"127.0.0.1", sshd->port, sshd->user, sshd->password, std::nullopt}, "kill -9 $$");
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_FALSE(killed->success);
}

}  // namespace
}  // namespace velkor::test
