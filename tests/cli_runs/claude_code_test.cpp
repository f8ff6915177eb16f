// A turn of the real Claude Code through velkor-testhost, offline: the test moves into a network
// namespace of its own with only the loopback interface, where a scripted Messages API answers
// the agent. What the page receives and what the agent asked are checked together.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include "cli_runs/real_agent.h"
#include "support/agent_home.h"
#include "support/python_peer.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

class ClaudeCode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists: every process the test starts inherits the namespace.
    refused = test::enter_offline_namespace();
  }

  void SetUp() override {
    // A machine that gives no network namespace cannot keep the agent offline.
    if (!refused.empty()) GTEST_SKIP() << "no network namespace of its own: " << refused;
    std::filesystem::create_directories(home.home() / ".local/bin");
    std::filesystem::create_symlink(VELKOR_CLAUDE_CODE, home.home() / ".local/bin/claude");
    std::filesystem::create_directories(work);
  }

  // Starts the fake API with `script`, then the host, whose agents inherit the API's address.
  void start(const std::string& script) {
    test::write_file(script_file, script);
    api = std::make_unique<test::ScriptPeer>(std::vector<std::string>{
        "/usr/bin/env", "node", VELKOR_FAKE_MESSAGES_API, "--script", script_file.string(), "--log", api_log.string()});
    ASSERT_NE(api->port, 0);
    base_url.emplace("ANTHROPIC_BASE_URL", api->base().c_str());
    auto opened = test::open_listening_page(VELKOR_TESTHOST_BIN, config.path(), host, page);
    ASSERT_TRUE(opened) << opened.error();
  }

  Result<Json> turn(const Json& args, std::vector<Json>& events) { return test::testhost_turn(*page, args, events); }

  static inline std::string refused;
  test::AgentHome home;
  test::TempDir tmp;
  test::TempDir config;
  std::filesystem::path work = home.home() / "repo";
  std::filesystem::path script_file = tmp.path() / "script.json";
  std::filesystem::path api_log = tmp.path() / "api.log";
  test::ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test-offline"};
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  std::optional<test::ScopedEnv> base_url;
  std::unique_ptr<test::ScriptPeer> api;
  std::unique_ptr<test::HostProcess> host;
  std::unique_ptr<test::WsClient> page;
};

TEST_F(ClaudeCode, ATurnWithABashToolStreamsSessionToolAnswerAndDone) {
  start(R"([
    {"blocks": [{"text": "Running it."}, {"tool_use": {"name": "Bash", "input": {"command": "echo tool-output-42", "description": "Print a marker"}}}]},
    {"blocks": [{"text": "The command printed tool-output-42.", "chunks": 4}]}
  ])");
  // Running as root, Claude Code refuses to skip its permission checks: the policy allows Bash.
  ASSERT_TRUE(page->call("save_setting", {{"key", "agentToolPolicy"}, {"value", R"({"allowTools":["Bash"]})"}}));

  std::vector<Json> events;
  auto reply = turn(
      {{"requestId", "cc-1"}, {"agent", "Claude"}, {"path", work.string()}, {"message", "Run the marker"}}, events);
  ASSERT_TRUE(reply) << reply.error() << "\n" << host->pid();
  ASSERT_FALSE(events.empty());

  // The session comes first and the same id closes the turn.
  EXPECT_EQ(events.front()["op"], "session");
  const auto session = events.front()["sessionId"];
  ASSERT_TRUE(session.is_string());
  EXPECT_EQ(events.back()["op"], "done");
  EXPECT_EQ(events.back()["sessionId"], session);

  // The tool starts, then ends with what the command printed; the answer streams after it.
  std::optional<std::size_t> tool_start, tool_end, answer;
  std::string answer_text;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e["kind"] == "tool" && e["op"] == "start" && !tool_start) tool_start = i;
    if (e["kind"] == "tool" && e["op"] == "end") {
      tool_end = i;
      EXPECT_EQ(e["success"], true) << e;
      EXPECT_NE(e["output"].get<std::string>().find("tool-output-42"), std::string::npos) << e;
    }
    if (e["kind"] == "assistant" && (e["op"] == "start" || e["op"] == "append") && tool_end) {
      if (!answer) answer = i;
      answer_text += e["delta"].get<std::string>();
    }
  }
  ASSERT_TRUE(tool_start && tool_end && answer) << Json(events).dump(1);
  EXPECT_LT(*tool_start, *tool_end);
  EXPECT_LT(*tool_end, *answer);
  EXPECT_EQ(answer_text, "The command printed tool-output-42.");

  // The reply holds the tool with its output and the answer.
  bool tool_in_reply = false;
  for (const auto& step : *reply) {
    if (step["kind"] == "tool" && step.contains("output") &&
        step["output"].get<std::string>().find("tool-output-42") != std::string::npos)
      tool_in_reply = true;
  }
  EXPECT_TRUE(tool_in_reply) << reply->dump(1);
  Json last_answer;
  for (const auto& step : *reply)
    if (step["kind"] == "assistant") last_answer = step["content"];
  EXPECT_EQ(last_answer, "The command printed tool-output-42.") << reply->dump(1);

  // The agent ran the command in the repository and sent its output back to the model.
  std::vector<Json> asked;
  for (auto& r : test::api_log_lines(api_log))
    if (r["url"].get<std::string>().starts_with("/v1/messages") &&
        r["body"].get<std::string>().find("\"stream\":true") != std::string::npos)
      asked.push_back(Json::parse(r["body"].get<std::string>()));
  ASSERT_GE(asked.size(), 2u);
  EXPECT_NE(asked[1]["messages"].dump().find("tool-output-42"), std::string::npos);
  EXPECT_NE(asked[0]["messages"].dump().find("Run the marker"), std::string::npos);

  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

// A reopened session shows every step the transcript holds: the model's thinking before its
// answer, as the live turn showed it.
TEST_F(ClaudeCode, AReopenedSessionKeepsItsThinkingStep) {
  start(R"([
    {"blocks": [{"thinking": "The user wants a greeting; a short one will do."}, {"text": "Hello there."}]}
  ])");
  std::vector<Json> events;
  auto reply =
      turn({{"requestId", "cc-2"}, {"agent", "claude"}, {"path", work.string()}, {"message", "Say hello"}}, events);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_FALSE(events.empty());
  const auto session = events.front()["sessionId"];
  ASSERT_TRUE(session.is_string()) << Json(events).dump(1);

  auto read = page->call("cli_read_session", {{"agent", "claude"}, {"path", work.string()}, {"sessionId", session}});
  ASSERT_TRUE(read) << read.error();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& m : (*read)["messages"]) {
    const std::string kind = m.value("kind", std::string());
    seen.emplace_back(kind.empty() ? m.value("role", std::string()) : kind, m.value("content", std::string()));
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"user", "Say hello"},
      {"thinking", "The user wants a greeting; a short one will do."},
      {"assistant", "Hello there."},
  };
  EXPECT_EQ(seen, want) << read->dump(1);
  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
