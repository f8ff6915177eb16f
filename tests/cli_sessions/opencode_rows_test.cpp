// OpenCode's message rows, read from a real SQLite store built from committed SQL.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "db/db.h"
#include "support/agent_home.h"

using namespace velkor::cli_sessions;
using velkor::Json;

namespace {

// The session's messages in the order the readers sort rows: creation time, then sequence.
std::vector<CliChatMessage> read_session(const std::string& session) {
  // Each call builds its own in-memory database from the fixture, so a test that folds figures in
  // place can read the same session again and find it unchanged.
  auto conn = velkor::db::Connection::open_in_memory();
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->exec(velkor::test::AgentHome::fixture("opencode-rows.sql")).has_value());
  // The query has no ORDER BY, so SQLite promises no row order; the sort further down sets the
  // order the tests rely on.
  auto stmt = conn->prepare("SELECT type, time_created, data FROM session_message WHERE session_id = ?1");
  EXPECT_TRUE(stmt.has_value());
  stmt->bind(1, std::string_view(session));
  struct Row {
    std::int64_t ts, seq;
    std::vector<CliChatMessage> msgs;
  };
  std::vector<Row> rows;
  // Counts rows as they arrive and breaks ties between rows of the same time. It is unique for
  // each row, so the comparison below never finds two rows equal.
  std::int64_t seq = 0;
  while (true) {
    auto more = stmt->step();
    EXPECT_TRUE(more.has_value());
    // A failed step has to end the loop as well as the test's hopes: EXPECT only records the
    // failure, and reading on would use a value that isn't there.
    if (!more.has_value() || !*more) break;
    const Json data = Json::parse(stmt->column_text(2));
    // The time inside the row's JSON wins over the time_created column, which is passed in as the
    // fallback.
    const auto ts = v2_row_ts(data, stmt->column_int64(1));
    // One row can become several messages, so they stay together under the row's time and number;
    // sorting single messages could mix up parts of one answer. Braced initialisers run left to
    // right, so ts and seq are settled before the messages are built.
    rows.push_back({ts, seq++, v2_row_to_messages(stmt->column_text(0), data, ts)});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.ts != b.ts ? a.ts < b.ts : a.seq < b.seq; });
  std::vector<CliChatMessage> out;
  for (auto& r : rows)
    for (auto& m : r.msgs) out.push_back(std::move(m));
  return out;
}

// Comparing the JSON text catches a field that is wrongly present, missing or out of order, and a
// failure prints readable lines.
std::vector<std::string> texts(const std::vector<CliChatMessage>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(to_json_text(to_json(m)));
  return out;
}

TEST(OpenCodeRows, EachRowCase) {
  const auto msgs = read_session("ses_a");
  // Message timestamps are in seconds while the figures are in milliseconds. The first two answers
  // differ in gen_ms only: 200 tokens over 2000 ms give 100 a second, over the full 3000 ms they
  // give 66.67. The row at 4.0 yields thinking, answer and tool messages, and just the last of
  // them carries the row's stats. At 7.0, AskUserQuestion and question become kind "ask", while
  // Questions stays a plain tool, so a name that merely starts alike does not count.
  const std::vector<std::string> want = {
      R"({"role":"user","content":"hi","timestamp":1.0,"model":"anthropic/claude-x"})",
      R"({"role":"assistant","content":"streamed","timestamp":1.0,"kind":"assistant","stats":{"duration_ms":3000,"gen_ms":2000,"tokens_out":200,"tok_per_sec":100.0}})",
      R"({"role":"assistant","content":"completed","timestamp":1.0,"kind":"assistant","stats":{"duration_ms":3000,"gen_ms":3000,"tokens_out":200,"tok_per_sec":66.66666666666667}})",
      R"({"role":"assistant","content":"think","timestamp":4.0,"kind":"thinking","model":"anthropic/claude-x"})",
      R"({"role":"assistant","content":"answer","timestamp":4.0,"kind":"assistant","model":"anthropic/claude-x"})",
      R"({"role":"assistant","content":"ls","timestamp":4.0,"kind":"tool","tool":"run_command","success":true,"output":"a.txt","model":"anthropic/claude-x",)"
      R"("stats":{"agent":"build","model":"anthropic/claude-x","tokens_in":10,"tokens_out":5,"cost":0.5,"reasoning":2,"cache_read":3,"cache_write":4}})",
      R"({"role":"assistant","content":"agent only","timestamp":6.0,"kind":"assistant","model":"openai/gpt-5","stats":{"agent":"plan","model":"openai/gpt-5"}})",
      R"({"role":"assistant","content":"{\"a\":1,\"q\":\"Which?\"}","timestamp":7.0,"kind":"ask","tool":"AskUserQuestion","session_id":"abc"})",
      R"({"role":"assistant","content":"{\"q\":\"Sure?\"}","timestamp":7.0,"kind":"ask","tool":"question","success":false})",
      R"({"role":"assistant","content":"{\"q\":\"x\"}","timestamp":7.0,"kind":"tool","tool":"Questions"})",
      R"({"role":"assistant","content":"fs · write_file — path=n.txt, content=one\nMCPREQ [{\"server\":\"fs\",\"method\":\"write_file\",\"args\":)"
      R"([{\"key\":\"path\",\"value\":\"n.txt\",\"kind\":\"scalar\"},{\"key\":\"content\",\"value\":\"one\",\"kind\":\"scalar\"}]}]",)"
      R"("timestamp":7.0,"kind":"tool","tool":"mcp","success":true})",
      R"({"role":"assistant","content":"Explore","timestamp":7.0,"kind":"tool","tool":"task","success":true,"session_id":"ses_child"})",
      R"({"role":"assistant","content":"no arguments","timestamp":7.0,"kind":"tool","tool":"tool"})",
      R"({"role":"assistant","content":"earlier work","timestamp":8.0,"kind":"compactionSummary"})",
      R"({"role":"user","content":"timed","timestamp":9.6})",
      // Its data runs over a CRLF line of the SQL text.
      R"({"role":"user","content":"crlf row","timestamp":9.7})",
  };
  // Comparing whole vectors also checks the order and number of messages.
  EXPECT_EQ(texts(msgs), want);
}

TEST(OpenCodeRows, ModelLabels) {
  struct Case {
    std::string data;
    std::optional<std::string> label;
  };
  // An id that contains a slash is already a full label and is used as it stands, even with a
  // provider beside it: "p" and "a/b" give "a/b". A bare id needs a provider to form one. An id
  // that is not a string, or a model that is not an object, gives no label rather than an error.
  const std::vector<Case> cases = {
      {R"({"model":{"providerID":"anthropic","id":"claude-x"}})", "anthropic/claude-x"},
      {R"({"model":{"id":"openai/gpt"}})", "openai/gpt"},
      {R"({"model":{"providerID":"p","id":"a/b"}})", "a/b"},
      {R"({"model":{"id":"bare"}})", std::nullopt},
      {R"({"model":{"providerID":"p","id":3}})", std::nullopt},
      {R"({"model":"p/x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(v2_row_model_label(Json::parse(c.data)), c.label) << c.data;
}

TEST(OpenCodeRows, ToolStatusAndRowTime) {
  struct Case {
    std::string state;
    std::optional<bool> status;
  };
  // The result has three states: false for a failure, true for success, and no value while the
  // tool still runs or when no status is recorded.
  for (const auto& c : std::vector<Case>{{R"({"status":"error"})", false},
                                         {R"({"status":"failed"})", false},
                                         {R"({"status":"success"})", true},
                                         {R"({"status":"completed"})", true},
                                         {R"({"status":"running"})", std::nullopt},
                                         {R"({})", std::nullopt}}) {
    const Json st = Json::parse(c.state);
    EXPECT_EQ(tool_status(&st), c.status) << c.state;
  }
  EXPECT_EQ(tool_status(nullptr), std::nullopt);
  // Only a whole number in time.created replaces the column's value. A fraction such as 5.5, or a
  // time that is not an object, falls back to the 9.
  EXPECT_EQ(v2_row_ts(Json::parse(R"({"time":{"created":5}})"), 9), 5);
  EXPECT_EQ(v2_row_ts(Json::parse(R"({"time":{"created":5.5}})"), 9), 9);
  EXPECT_EQ(v2_row_ts(Json::parse(R"({"time":5})"), 9), 9);
}

TEST(OpenCodeRows, ToolStateFields) {
  struct Case {
    std::string state, name, line;
  };
  // The title comes first, trimmed. One that merely repeats the tool, as "BASH" or "run_command"
  // do for bash, says nothing new and gives way to the command from the input. With neither, the
  // status supplies the line: "failed", "running", or "no arguments" for a completed call.
  const std::vector<Case> cases = {
      {R"({"title":"  Listing  "})", "bash", "Listing"},
      {R"({"title":"BASH","input":{"command":"ls"}})", "bash", "ls"},
      {R"({"title":"run_command","input":{"command":"ls"}})", "bash", "ls"},
      {R"({"status":"error"})", "bash", "failed"},
      {R"({"status":"streaming"})", "bash", "running"},
      {R"({"status":"completed"})", "bash", "no arguments"},
  };
  for (const auto& c : cases) {
    const Json st = Json::parse(c.state);
    EXPECT_EQ(tool_state_fields(&st, c.name), c.line) << c.state;
  }
  // No state at all gives an empty line, unlike a state without details, which still gets one of
  // the texts above.
  EXPECT_EQ(tool_state_fields(nullptr, "bash"), "");
}

TEST(OpenCodeRows, TurnFiguresFoldOntoTheLastAssistantText) {
  auto two = read_session("ses_b");
  // Folding works in place: the turn's figures are gathered on one message and taken off the
  // others, so two[1] ends up without any.
  fold_transcript_stats(two);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_FALSE(two[1].stats);
  ASSERT_TRUE(two[2].stats);
  EXPECT_EQ(two[2].stats->tokens_out, 150u);
  EXPECT_EQ(two[2].stats->gen_ms, 1500);
  EXPECT_EQ(two[2].stats->duration_ms, 1500);
  EXPECT_EQ(two[2].stats->tok_per_sec, 120.0);

  // No user message: the turn starts at the first message with figures.
  auto lone = read_session("ses_c");
  fold_transcript_stats(lone);
  // A size mismatch must stop the test here, because the lines below index into the vector.
  ASSERT_EQ(lone.size(), 3u);
  ASSERT_TRUE(lone[0].stats);
  EXPECT_FALSE(lone[2].stats);
  // The turn's 30 tokens over 3000 ms make the 10 a second checked below.
  EXPECT_EQ(lone[0].stats->duration_ms, 3000);
  EXPECT_EQ(lone[0].stats->tokens_out, 30u);
  EXPECT_EQ(lone[0].stats->gen_ms, 3000);
  EXPECT_EQ(lone[0].stats->tok_per_sec, 10.0);

  // Without a known start nothing changes.
  auto untouched = read_session("ses_c");
  fold_turn_stats(untouched, false, 0, {0, 2});
  // This message keeps the figures that the fold above took from it in lone, which shows that the
  // call left them alone.
  EXPECT_TRUE(untouched[2].stats);
}

}  // namespace
