// An SSH terminal to this application's own listener, which offers shells and refuses exec
// requests: the terminal asks for the plain shell on the same channel.
#include <gtest/gtest.h>

#include "platform/paths/paths.h"
#include "ssh_listener/ssh_listener.h"
#include "ssh_terminal.h"
#include "support/poll_until.h"

namespace velkor::test {
namespace {

class ListenerTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    commands::ssh::register_commands(f.table);
    shell_ = std::make_unique<ScopedEnv>("SHELL", "/bin/bash");
    // A home of the test's own: the machine's shell start-up files are no part of what is tested.
    home_ = std::make_unique<ScopedEnv>("HOME", SshUnitEnvironment::dir->path().c_str());
    (void)ssh_listener::stop();
  }
  void TearDown() override {
    for (const auto& id : opened) (void)f.call("ssh_disconnect", {{"sessionId", id}});
    (void)ssh_listener::stop();
  }
  std::string output(const std::string& id) const {
    std::string all;
    for (const auto& rec : f.sink->records()) {
      if (rec.kind == "event" && rec.name == "ssh-output" && rec.payload.value("session_id", "") == id) {
        all += rec.payload["data"].get<std::string>();
      }
    }
    return all;
  }

  BridgeFixture f;
  std::shared_ptr<commands::ssh::SshState> state = std::make_shared<commands::ssh::SshState>();
  std::vector<std::string> opened;
  std::unique_ptr<ScopedEnv> shell_;
  std::unique_ptr<ScopedEnv> home_;
};

TEST_F(ListenerTerminal, ARefusedShellLineFallsBackToThePlainShell) {
  auto started = ssh_listener::start(std::uint16_t{0});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->running);
  Json config{{"host", "127.0.0.1"},
              {"port", started->port},
              {"username", "velkor"},
              {"authType", "password"},
              {"passphrase", started->password}};
  auto r = f.call("ssh_connect", {{"config", config}, {"cwd", "~"}});
  ASSERT_TRUE(r) << r.error();
  auto id = r->get<std::string>();
  opened.push_back(id);
  auto sent = f.call("ssh_send_input", {{"sessionId", id}, {"data", "echo o$((1+0))k\n"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(poll_until([&] { return output(id).find("o1k") != std::string::npos; }, kEventBound)) << output(id);

  // A wrong password is still a refused login, not a shell.
  config["passphrase"] = "not-" + started->password;
  auto refused = f.call("ssh_connect", {{"config", config}, {"cwd", "~"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Authentication failed"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace velkor::test
