// A turn of the real Claude Code through velkor-testhost, offline: the test moves into a network
// namespace of its own with only the loopback interface, where a scripted Messages API answers
// the agent. What the page receives and what the agent asked are checked together.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/testhost_client.h"
#include "support/agent_home.h"
#include "support/python_peer.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// The loopback interface of a fresh network namespace starts down.
bool loopback_up() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

std::vector<Json> log_lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

class ClaudeCode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before any thread exists: every process the test starts inherits the namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      refused = std::strerror(errno);
      return;
    }
    isolated = loopback_up();
  }

  void SetUp() override {
    // A machine that gives no network namespace cannot keep the agent offline.
    if (!refused.empty()) GTEST_SKIP() << "no network namespace of its own: " << refused;
    ASSERT_TRUE(isolated);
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
    auto h = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
    ASSERT_TRUE(h) << h.error();
    host = std::move(*h);
    auto ws = test::WsClient::connect(host->port(), "/ipc?token=" + host->token() + "&label=main");
    ASSERT_TRUE(ws) << ws.error();
    page = std::move(*ws);
    ASSERT_TRUE(page->call("plugin:event|listen",
                           {{"event", "cli-continue-step"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}));
  }

  // Runs a turn and collects its events until the reply, which may take the agent a while.
  Result<Json> turn(const Json& args, std::vector<Json>& events) {
    page->send_text(Json{{"t", "invoke"}, {"id", 9001}, {"cmd", "cli_continue_session"}, {"args", args}}.dump());
    for (;;) {
      auto frame = page->read(120s);
      if (!frame) return fail(frame.error());
      auto m = Json::parse(frame->data);
      if (m.value("t", "") == "event") events.push_back(m["payload"]);
      if (m.value("t", "") == "reply" && m.value("id", 0) == 9001) {
        if (m.value("ok", false)) return m["value"];
        return fail(m.value("error", std::string()));
      }
    }
  }

  static inline std::string refused;
  static inline bool isolated = false;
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
  auto reply = turn({{"requestId", "cc-1"}, {"agent", "Claude"}, {"path", work.string()}, {"message", "Run the marker"}},
                    events);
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
  for (auto& r : log_lines(api_log))
    if (r["url"].get<std::string>().starts_with("/v1/messages") && r["body"].get<std::string>().find("\"stream\":true") != std::string::npos)
      asked.push_back(Json::parse(r["body"].get<std::string>()));
  ASSERT_GE(asked.size(), 2u);
  EXPECT_NE(asked[1]["messages"].dump().find("tool-output-42"), std::string::npos);
  EXPECT_NE(asked[0]["messages"].dump().find("Run the marker"), std::string::npos);

  auto status = host->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
