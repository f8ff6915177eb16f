#pragma once
// The SFTP commands through the command bridge against the fixture's sshd, with a cache of their
// own and the application folder (known_hosts) of the test program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bridge/bridge_fixture.h"
#include "commands/sftp_cmd.h"
#include "commands/ssh_cmd.h"
#include "sftp/sftp.h"
#include "ssh/known_hosts.h"
#include "ssh/unit_env.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {

class SftpTest : public ::testing::Test {
 protected:
  using Variant = Sshd::Variant;

  void SetUp() override {
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
    if (sshd->variant != Variant::Normal) {
      ASSERT_TRUE(sshd->start(Variant::Normal));
    }
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    f.shared->states.manage(std::make_shared<commands::ssh::SshState>());
    commands::sftp::register_commands(f.table);
    commands::ssh::register_commands(f.table);
  }
  void TearDown() override {
    if (!sshd) return;
    // Every test leaves the server and the trust as it found them: host key A, trusted.
    if (sshd->variant != Variant::Normal) {
      (void)ssh::known_hosts::forget(ssh::known_hosts::path(), "127.0.0.1", sshd->port);
      (void)sshd->start(Variant::Normal);
    }
  }

  Json account(const std::string& host = "127.0.0.1") const {
    return {{"host", host}, {"port", sshd->port}, {"username", sshd->user}, {"password", sshd->password}};
  }
  Json with(Json args, const Json& extra) const {
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  }
  Result<Json> call(std::string_view name, const Json& extra = Json::object()) {
    return f.call(name, with(account(), extra));
  }

  // Logins the server has accepted so far.
  int logins() const { return sshd->logins(); }
  int settled_logins() const { return sshd->settled_logins(); }

  // A fresh folder in the account's home, owned by the account; its path on the server.
  std::filesystem::path remote_dir(const std::string& name) const {
    auto p = sshd->home / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    chown_to_account(p);
    return p;
  }
  void chown_to_account(const std::filesystem::path& p) const {
    auto r = run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, p.string()});
    EXPECT_EQ(r.status, 0) << r.output;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  Sshd* sshd = nullptr;
  BridgeFixture f;
  std::shared_ptr<sftp::SftpState> state = std::make_shared<sftp::SftpState>();
};

}  // namespace velkor::test
