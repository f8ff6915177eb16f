// The readers against what the real programs wrote (tests/fixtures/agent-streams/recorder/
// record-opencode-copilot.sh): OpenCode 1.18.33's store after one turn and the Copilot CLI
// 1.0.102's output and events of one turn, each a bash call and an answer.
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "db/db.h"
#include "support/agent_home.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
namespace db = velkor::db;

namespace {

constexpr const char* kOpencodeSession = "ses_d56116ce0ffemhptISj0EOKjeL";
constexpr const char* kOpencodeFolder = "/tmp/velkor-record/project";
constexpr const char* kCopilotSession = "8fd3c380-0f96-44f6-9bea-ce8c3fff3bdf";
constexpr const char* kClineSession = "1798147005399_4uyhu";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// OpenCode 1.18 writes `session`, `message` and `part` and leaves `session_message` empty: the
// cost, the finished turn, the running mark and the figures come from those tables.
TEST(RealStores, OpenCodeSessionMessageAndPartTables) {
  AgentHome home;
  const auto store = home.opencode_store("opencode-real.sql");
  {
    auto conn = db::Connection::open_read_only(store);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(table_exists(*conn, "session_message"));
    ASSERT_FALSE(table_exists(*conn, "session_v2"));

    const auto list = list_opencode_sessions_in(*conn, kOpencodeFolder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, kOpencodeSession);
    // Two model calls of 100 tokens in and 10 out, priced 1000 and 2000 a million.
    ASSERT_TRUE(list[0].cost);
    EXPECT_NEAR(*list[0].cost, 0.24, 1e-9);
    EXPECT_EQ(list[0].running, false);

    EXPECT_TRUE(turn_finished_in(*conn, kOpencodeSession, 0));
    EXPECT_FALSE(turn_finished_in(*conn, kOpencodeSession, INT64_MAX));

    const auto page = read_opencode_transcript_in(*conn, kOpencodeSession, 0);
    std::vector<MessageStats> stats;
    for (const auto& m : page.messages)
      if (m.stats) stats.push_back(*m.stats);
    // One turn: its figures folded onto its last message.
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].agent, "build");
    EXPECT_EQ(stats[0].tokens_in, 100u);
    EXPECT_EQ(stats[0].tokens_out, 20u);
    ASSERT_TRUE(stats[0].cost);
    EXPECT_GT(*stats[0].cost, 0.0);
    ASSERT_TRUE(stats[0].duration_ms);
    EXPECT_GT(*stats[0].duration_ms, 0);
  }

  // The same store while its tool runs: the last message asked for tools and its part runs.
  {
    auto rw = db::Connection::open_shared(store);
    ASSERT_TRUE(rw) << rw.error();
    ASSERT_TRUE(
        rw->exec("UPDATE part SET data = json_set(data, '$.state.status', 'running') WHERE "
                 "json_extract(data, '$.type') = 'tool'"));
    ASSERT_TRUE(rw->exec("DELETE FROM message WHERE json_extract(data, '$.finish') = 'stop'"));
  }
  auto conn = db::Connection::open_read_only(store);
  ASSERT_TRUE(conn) << conn.error();
  auto newest = conn->query_value<std::int64_t>("SELECT MAX(time_updated) FROM part");
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_EQ(opencode_running_ids_in(*conn, {kOpencodeSession}, *newest + 1000, {}, {}),
            std::set<std::string>{kOpencodeSession});
  // Long after its last change a running mark is old news.
  EXPECT_TRUE(opencode_running_ids_in(*conn, {kOpencodeSession}, *newest + 600'000, {}, {}).empty());
  EXPECT_FALSE(turn_finished_in(*conn, kOpencodeSession, 0));
}

// Copilot's own events file: the tool's output without the shell's closing marker, and each
// answer's figures from the usage records before it.
TEST(RealStores, CopilotEventsFile) {
  AgentHome home;
  home.copy("copilot-real-events.jsonl", std::string(".copilot/session-state/") + kCopilotSession + "/events.jsonl");
  const auto messages = read_copilot_transcript_in(home.home(), kCopilotSession);
  std::vector<const CliChatMessage*> tools, answers;
  for (const auto& m : messages) {
    if (m.kind == KIND_TOOL) tools.push_back(&m);
    if (m.kind == KIND_ASSISTANT) answers.push_back(&m);
  }
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]->output, "notes.txt\n");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]->content, "The folder holds one file, notes.txt.");
  for (const auto* a : answers) {
    ASSERT_TRUE(a->stats) << a->content;
    EXPECT_EQ(a->stats->tokens_in, 100u);
    EXPECT_EQ(a->stats->tokens_out, 10u);
    EXPECT_EQ(a->stats->cache_read, 0u);
    EXPECT_EQ(a->stats->model, "gpt-4.1");
    EXPECT_TRUE(a->stats->gen_ms);
  }
}

// A session the Copilot CLI 1.0.102 wrote in two turns, the second resuming it: every user
// message carries the model the session started and was resumed with.
TEST(RealStores, CopilotUserMessagesCarryTheSessionsModel) {
  AgentHome home;
  const std::string id = "09885758-d715-41c3-b24d-a1c43a714b6f";
  home.copy("copilot-real-resumed-events.jsonl", ".copilot/session-state/" + id + "/events.jsonl");
  std::vector<std::pair<std::string, std::optional<std::string>>> users;
  for (const auto& m : read_copilot_transcript_in(home.home(), id))
    if (m.role == "user") users.emplace_back(m.content, m.model);
  EXPECT_EQ(users, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"hello one", "gpt-4.1"},
                                                                                    {"hello two", "gpt-4.1"}}));
}

// Each agent's tool reads back under the name its live turn gives it: the recorded output of the
// same turn through the live parser against what the store kept.
TEST(RealStores, ToolsReadBackUnderTheirLiveNames) {
  AgentHome home;
  auto conn = db::Connection::open_read_only(home.opencode_store("opencode-real.sql"));
  ASSERT_TRUE(conn) << conn.error();
  home.copy("copilot-real-events.jsonl", std::string(".copilot/session-state/") + kCopilotSession + "/events.jsonl");
  for (const std::string file : {std::string(kClineSession) + ".json", std::string(kClineSession) + ".messages.json"})
    home.copy(std::string("cline-real/") + kClineSession + "/" + file,
              std::string(".cline/data/sessions/") + kClineSession + "/" + file);
  struct Case {
    std::string agent;
    std::vector<CliChatMessage> read_back;
    std::string stream;
  };
  const std::vector<Case> cases = {
      {"opencode", read_opencode_transcript_in(*conn, kOpencodeSession, 0).messages, "opencode-real.jsonl"},
      {"copilot", read_copilot_transcript_in(home.home(), kCopilotSession), "copilot-real.jsonl"},
      {"cline", read_cline_transcript(kClineSession), "cline-real.jsonl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    std::set<std::string> read, live;
    for (const auto& m : c.read_back)
      if (m.kind == KIND_TOOL) read.insert(m.tool.value_or(""));
    for (const auto& s : parse_cli_output(c.agent, AgentHome::fixture("../agent-streams/" + c.stream)))
      if (s.kind == "tool") live.insert(s.tool.value_or(""));
    EXPECT_FALSE(read.empty());
    EXPECT_EQ(read, live);
  }
}

// Copilot's JSON output names its session only on the closing result line; its tool result
// reaches the turn without the shell's marker.
TEST(RealStreams, CopilotOutput) {
  const auto text = AgentHome::fixture("../agent-streams/copilot-real.jsonl");
  const auto lines = lines_of(text);
  ASSERT_FALSE(lines.empty());
  std::vector<std::size_t> naming;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (auto id = extract_session_id(lines[i]); id && *id == kCopilotSession) naming.push_back(i);
  EXPECT_EQ(naming, std::vector<std::size_t>{lines.size() - 1});

  std::optional<std::string> tool_output;
  std::string answer;
  for (const auto& s : parse_cli_output("copilot", text)) {
    if (s.kind == "tool_result") tool_output = s.output;
    if (s.kind == "assistant") answer = s.content;
  }
  EXPECT_EQ(tool_output, "notes.txt\n");
  EXPECT_EQ(answer, "The folder holds one file, notes.txt.");
}

TEST(RealStreams, CopilotShellMarker) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt\n<shellId: 0 completed with exit code 0>", "notes.txt\n"},
      {"a\nb\n<shellId: 12 completed with exit code 2>\n", "a\nb\n"},
      {"<shellId: 0 completed with exit code 0>", ""},
      // Only the shell's own closing line goes.
      {"<shellId: 0 completed with exit code 0>\nmore", "<shellId: 0 completed with exit code 0>\nmore"},
      {"plain output", "plain output"},
      {"x\n<shellId: 1>", "x\n<shellId: 1>"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(copilot_tool_output(in), want) << in;
}

}  // namespace
