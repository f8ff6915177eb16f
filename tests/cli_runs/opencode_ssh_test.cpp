// The pinned OpenCode on an SSH host, offline: the whole test process moves into a network
// namespace of its own with only the loopback interface before the fixture's sshd starts, so the
// server, the agent it runs as the test account and the scripted chat completions all live there.
// A real turn writes the host's store; the session then reads back over SSH as this machine's
// reader reads the same store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "bridge/bridge_fixture.h"
#include "cli_runs/real_agent.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "support/offline_net.h"
#include "support/proc.h"
#include "support/python_peer.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

[[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new OfflineEnvironment);
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

class OpencodeOverSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OfflineEnvironment::refused.empty())
      GTEST_SKIP() << "no network namespace of its own: " << OfflineEnvironment::refused;
    VELKOR_NEED_SSHD();
    if (!fs::exists(VELKOR_OPENCODE))
      GTEST_SKIP() << "OpenCode is not installed at " << VELKOR_OPENCODE << " (scripts/setup-deps.sh installs it)";
    sshd = Sshd::get();
    // The agent runs as the account: it must reach the pinned build through every folder.
    if (auto closed = closed_to_others(VELKOR_OPENCODE))
      GTEST_SKIP() << *closed << " cannot be entered by the test account";
    const auto bin = sshd->home / ".local/bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::create_symlink(VELKOR_OPENCODE, bin / "opencode");
    for (const char* d : {".local/share/opencode", ".config/opencode", ".cache/opencode"})
      fs::remove_all(sshd->home / d);
    fs::create_directories(work);
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    commands::cli_sessions::register_commands(f.table);
    cli_sessions::RemoteTurnServices services;
    services.policy = [] { return cli_sessions::ToolPolicy{}; };
    commands::cli_sessions::set_remote_turn_services(services);
  }
  void TearDown() override {
    commands::cli_sessions::set_remote_turn_services({});
    if (sshd) {
      sshd->session_env.clear();
      (void)sshd->start(Sshd::Variant::Normal);
    }
  }

  // The scripted API with `script`; OpenCode's provider at it, priced so that a turn has a cost.
  void start(const std::string& script) {
    write_file(script_file, script);
    api = std::make_unique<ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
    const Json config = scripted_opencode_config(api->base());
    fs::create_directories(sshd->home / ".config/opencode");
    write_file(sshd->home / ".config/opencode/opencode.json", config.dump(2));
    auto owned = run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, sshd->home.string()});
    ASSERT_EQ(owned.status, 0) << owned.output;
    sshd->session_env = {"OPENCODE_DISABLE_AUTOUPDATE=1", "OPENCODE_DISABLE_MODELS_FETCH=1"};
    ASSERT_TRUE(sshd->start(Sshd::Variant::Normal));
  }

  Json account() const {
    return {{"host", "127.0.0.1"}, {"port", sshd->port}, {"username", sshd->user}, {"password", sshd->password}};
  }
  Result<Json> call(const std::string& command, const Json& extra) {
    Json args = account();
    for (auto& [k, v] : extra.items()) args[k] = v;
    return f.call(command, args);
  }
  // The same store read by this machine's reader, the account's home as HOME.
  Result<Json> local_read(const std::string& id) {
    ScopedEnv home("HOME", sshd->home.c_str());
    ScopedEnv data_home("XDG_DATA_HOME", nullptr);
    return f.call("cli_read_session", {{"agent", "opencode"}, {"path", work.string()}, {"sessionId", id}});
  }

  Sshd* sshd = nullptr;
  BridgeFixture f;
  std::shared_ptr<sftp::SftpState> state = std::make_shared<sftp::SftpState>();
  TempDir tmp;
  fs::path work = Sshd::get() ? Sshd::get()->home / "repo" : fs::path();
  fs::path script_file = tmp.path() / "script.json";
  fs::path api_log = tmp.path() / "api.log";
  std::unique_ptr<ScriptPeer> api;
};

TEST_F(OpencodeOverSsh, ASessionReadsBackWithItsToolsAndFiguresAsItDoesHere) {
  start(R"([
    {"match": "chat_tools", "marker": "MARKER", "blocks": [{"text": "Running it."}, {"tool_use": {"name": "bash", "input": {"command": "echo tool-output-42", "description": "Print a marker"}}}]},
    {"match": "chat_tool_result", "blocks": [{"text": "The command printed tool-output-42.", "chunks": 3}]}
  ])");
  auto turn =
      call("cli_continue_session_ssh", {{"agent", "opencode"}, {"path", work.string()}, {"message", "Run the MARKER"}});
  ASSERT_TRUE(turn) << turn.error();

  auto listed = call("cli_list_sessions_ssh", {{"agent", "opencode"}, {"path", work.string()}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump();
  const std::string id = (*listed)[0]["id"].get<std::string>();

  auto remote = call("cli_read_session_ssh", {{"agent", "opencode"}, {"path", work.string()}, {"sessionId", id}});
  ASSERT_TRUE(remote) << remote.error();
  auto here = local_read(id);
  ASSERT_TRUE(here) << here.error();

  // The tool row, as the live turn names it, with what the command printed.
  Json tool, stats;
  Json messages = Json::array();
  for (const auto& m : (*remote)["messages"]) {
    if (m.value("kind", "") == "usage") continue;  // the host's own record of the session's last tokens
    if (m.value("kind", "") == "tool") tool = m;
    if (m.contains("stats") && m["stats"].is_object()) stats = m["stats"];
    messages.push_back(m);
  }
  ASSERT_TRUE(tool.is_object()) << remote->dump(1);
  EXPECT_EQ(tool["tool"], "run_command");
  EXPECT_EQ(tool["content"], "echo tool-output-42");
  EXPECT_NE(tool.value("output", "").find("tool-output-42"), std::string::npos) << tool;
  EXPECT_EQ(tool["success"], true);
  // The turn's figures: its model, cost and tokens.
  ASSERT_TRUE(stats.is_object()) << remote->dump(1);
  EXPECT_EQ(stats["model"], "scripted");
  EXPECT_GT(stats.value("cost", 0.0), 0.0) << stats;
  EXPECT_GT(stats.value("tokens_in", 0), 0) << stats;
  EXPECT_GT(stats.value("tokens_out", 0), 0) << stats;
  // And the whole page as this machine reads the store.
  EXPECT_EQ(messages, (*here)["messages"]);
  EXPECT_EQ((*remote)["usage"], (*here)["usage"]);
  EXPECT_EQ((*remote)["has_more"], (*here)["has_more"]);
}

}  // namespace
}  // namespace velkor::test
