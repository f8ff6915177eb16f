// Turns of the real Claude Code on an SSH host, offline: the whole test process moves into a
// network namespace of its own with only the loopback interface before the fixture's sshd
// starts, so the server, the agent it runs as the test account and the scripted Messages API all
// live there. The account's sessions get the API's address from the server (SetEnv).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

#include "bridge/bridge_fixture.h"
#include "cli_runs/real_agent.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "sftp/sftp.h"
#include "ssh/unit_env.h"
#include "support/offline_net.h"
#include "support/poll_until.h"
#include "support/proc.h"
#include "support/python_peer.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const kNet = ::testing::AddGlobalTestEnvironment(new OfflineEnvironment);
[[maybe_unused]] auto* const kDb = ::testing::AddGlobalTestEnvironment(new SshUnitEnvironment);
[[maybe_unused]] auto* const kSshd = ::testing::AddGlobalTestEnvironment(new SshdEnvironment);

std::vector<Json> log_lines(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

std::vector<Json> streamed_requests(const fs::path& log) {
  std::vector<Json> asked;
  for (auto& r : log_lines(log)) {
    if (r["url"].get<std::string>().starts_with("/v1/messages") &&
        r["body"].get<std::string>().find("\"stream\":true") != std::string::npos) {
      asked.push_back(Json::parse(r["body"].get<std::string>()));
    }
  }
  return asked;
}

class ClaudeCodeOverSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OfflineEnvironment::refused.empty())
      GTEST_SKIP() << "no network namespace of its own: " << OfflineEnvironment::refused;
    VELKOR_NEED_SSHD();
    sshd = Sshd::get();
    // The agent runs as the account: it must reach the pinned build through every folder.
    if (auto closed = closed_to_others(VELKOR_CLAUDE_CODE))
      GTEST_SKIP() << *closed << " cannot be entered by the test account";
    const auto bin = sshd->home / ".local/bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::remove(bin / "claude", ec);
    fs::create_symlink(VELKOR_CLAUDE_CODE, bin / "claude");
    fs::remove_all(sshd->home / ".claude");
    fs::create_directories(work);
    own(sshd->home);
    f.shared->states.manage(SshUnitEnvironment::state);
    f.shared->states.manage(state);
    commands::cli_sessions::register_commands(f.table);
    cli_sessions::RemoteTurnServices services;
    // Claude Code asks before running a tool unless the policy allows it.
    services.policy = [] {
      cli_sessions::ToolPolicy p;
      p.allow_tools = {"Bash"};
      return p;
    };
    commands::cli_sessions::set_remote_turn_services(services);
  }
  void TearDown() override {
    commands::cli_sessions::set_remote_turn_services({});
    if (sshd) {
      sshd->session_env.clear();
      (void)sshd->start(Sshd::Variant::Normal);
    }
  }

  void own(const fs::path& p) const {
    auto r = run_program({"/bin/chown", "-R", sshd->user + ":" + sshd->user, p.string()});
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // The API with `script`, and the server again, giving its address to the account's sessions.
  void start(const std::string& script) {
    write_file(script_file, script);
    api = std::make_unique<ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
    sshd->session_env = {"ANTHROPIC_BASE_URL=" + api->base(), "ANTHROPIC_API_KEY=sk-test-offline"};
    ASSERT_TRUE(sshd->start(Sshd::Variant::Normal));
  }

  Result<Json> turn(const Json& extra) {
    Json args{{"host", "127.0.0.1"},        {"port", sshd->port}, {"username", sshd->user},
              {"password", sshd->password}, {"agent", "claude"},  {"path", work.string()}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return f.call("cli_continue_session_ssh", args);
  }

  // The transcripts Claude Code keeps on the host, by session id.
  std::vector<std::string> transcripts() const {
    std::vector<std::string> ids;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sshd->home / ".claude/projects", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".jsonl") ids.push_back(it->path().stem().string());
    }
    return ids;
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

TEST_F(ClaudeCodeOverSsh, ATurnWithABashToolThenItsResumption) {
  start(R"([
    {"blocks": [{"text": "Running it."}, {"tool_use": {"name": "Bash", "input": {"command": "echo tool-output-42", "description": "Print a marker"}}}]},
    {"blocks": [{"text": "The command printed tool-output-42.", "chunks": 4}]},
    {"blocks": [{"text": "Still here."}]}
  ])");
  auto first = turn({{"requestId", "cc-ssh-1"}, {"message", "Run the marker"}});
  ASSERT_TRUE(first) << first.error();
  bool tool_with_output = false;
  Json last_answer;
  for (const auto& step : *first) {
    // Claude's Bash call, under the name the tool registry gives it.
    if (step["kind"] == "tool" && step["content"] == "echo tool-output-42" && step.contains("output") &&
        step["output"].get<std::string>().find("tool-output-42") != std::string::npos) {
      tool_with_output = true;
    }
    if (step["kind"] == "assistant") last_answer = step["content"];
  }
  EXPECT_TRUE(tool_with_output) << first->dump(1);
  EXPECT_EQ(last_answer, "The command printed tool-output-42.") << first->dump(1);
  // The host keeps the session's transcript under its id.
  const auto ids = transcripts();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(cli_sessions::is_safe_session_id(ids[0]));

  auto second = turn({{"sessionId", ids[0]}, {"message", "And now?"}});
  ASSERT_TRUE(second) << second.error();
  Json resumed_answer;
  for (const auto& step : *second)
    if (step["kind"] == "assistant") resumed_answer = step["content"];
  EXPECT_EQ(resumed_answer, "Still here.") << second->dump(1);
  const auto asked = streamed_requests(api_log);
  ASSERT_GE(asked.size(), 3u);
  // The resumed turn carried the first one to the model.
  const std::string resumed = asked.back()["messages"].dump();
  EXPECT_NE(resumed.find("Run the marker"), std::string::npos);
  EXPECT_NE(resumed.find("tool-output-42"), std::string::npos);
  EXPECT_NE(resumed.find("And now?"), std::string::npos);
  EXPECT_EQ(transcripts(), ids);
}

TEST_F(ClaudeCodeOverSsh, AStopWhileTheModelHoldsItsStreamLeavesNothingRunning) {
  const fs::path release = tmp.path() / "release";
  start(R"([{"blocks": [{"text": "late"}], "hold": ")" + release.string() + R"("}])");
  auto pending = std::async(std::launch::async, [&] { return turn({{"requestId", "cc-stop"}, {"message", "Wait"}}); });
  // The agent has asked and waits on the model.
  ASSERT_TRUE(poll_until([&] { return !streamed_requests(api_log).empty(); }, kEventBound));
  const passwd* pw = ::getpwnam(sshd->user.c_str());
  ASSERT_NE(pw, nullptr);
  const uid_t account = pw->pw_uid;
  // The account's processes but the server's own for its connections.
  const auto account_processes = [&] { return test::account_processes(account, "sshd"); };
  ASSERT_FALSE(account_processes().empty());
  Json args{{"requestId", "cc-stop"},
            {"host", "127.0.0.1"},
            {"port", sshd->port},
            {"username", sshd->user},
            {"password", sshd->password}};
  auto stopped = f.call("cli_stop_session_ssh", args);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, true);
  ASSERT_EQ(pending.wait_for(kEventBound), std::future_status::ready);
  (void)pending.get();
  EXPECT_TRUE(poll_until([&] { return account_processes().empty(); }, 10s)) << account_processes().size();
  write_file(release, "");
}

}  // namespace
}  // namespace velkor::test
