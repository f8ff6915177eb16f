// The history panel's listing and reading as the interface reaches them: a page of
// velkor-testhost, whose HOME is a folder of agent stores built for the test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include "platform/testhost_client.h"
#include "support/agent_home.h"

namespace velkor {
namespace {

using test::AgentHome;

TEST(HistoryThroughTesthost, SessionsOfEachAgentAndATranscript) {
  AgentHome home;
  home.claude_project();
  home.copy("codex-turn.jsonl", ".codex/sessions/2025/06/02/rollout-2025-06-02T08-00-00-def.jsonl");
  home.cline_session("task-1", "/srv/app", 1700000100);
  home.cline_session("task-2", "/elsewhere", 1700000200);
  test::TempDir config;
  auto host = test::HostProcess::start(VELKOR_TESTHOST_BIN, {}, config.path());
  ASSERT_TRUE(host) << host.error();
  auto ws = test::WsClient::connect((*host)->port(), "/ipc?token=" + (*host)->token());
  ASSERT_TRUE(ws) << ws.error();
  auto& page = **ws;

  auto claude = page.call("cli_list_sessions", {{"agent", "Claude"}, {"path", "/srv/app"}});
  ASSERT_TRUE(claude) << claude.error();
  EXPECT_EQ(claude->dump(1) + "\n",
            test::read_file(std::filesystem::path(VELKOR_GOLDEN_DIR) / "claude-list.golden.json"));

  auto codex = page.call("cli_list_sessions", {{"agent", "Codex"}, {"path", "/work/app"}});
  ASSERT_TRUE(codex) << codex.error();
  ASSERT_EQ(codex->size(), 1u) << *codex;
  EXPECT_EQ((*codex)[0]["id"], "def");

  auto cline = page.call("cli_list_sessions", {{"agent", "cline"}, {"path", "/srv/app"}});
  ASSERT_TRUE(cline) << cline.error();
  EXPECT_EQ(*cline, Json::parse(R"([{"id":"task-1","title":"Fix the tests","updated_at":1700000100.0}])"));

  auto gemini = page.call("cli_list_sessions", {{"agent", "gemini"}, {"path", "/srv/app"}});
  ASSERT_TRUE(gemini) << gemini.error();
  EXPECT_EQ(*gemini, Json::array());

  auto read = page.call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/app"}, {"sessionId", "cli:cli:t25"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["messages"].size(), 2u) << *read;
  EXPECT_EQ((*read)["messages"][1]["content"], "How do I deploy?");
  auto refused = page.call("cli_read_session", {{"agent", "claude"}, {"path", "/srv/app"}, {"sessionId", "cli:"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid session id");

  auto status = (*host)->stop(SIGTERM);
  ASSERT_TRUE(status) << status.error();
}

}  // namespace
}  // namespace velkor
