// One page of an OpenCode session read from the older tables, the newer one or both.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cli_sessions/cli_sessions.h"
#include "db/db.h"
#include "support/agent_home.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
namespace fs = std::filesystem;
namespace db = velkor::db;

namespace {

// Kept apart from NEWER so that a test can create either set of tables or both, and the reader
// meets stores where the others do not exist. As these are plain pointers, a test that adds to one
// wraps it in std::string first.
const char* const OLDER =
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);";
const char* const NEWER =
    "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, time_created "
    "INTEGER, data TEXT);";

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. This lets the
// JSON in the tests hold any text.
std::string quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// `at` is in milliseconds and shows up in the result as seconds, 1000 as 1.0. The default session
// is the one that read() asks for.
std::string msg(std::string_view id, std::int64_t at, std::string_view data, std::string_view session = "ses_1") {
  return fmt::format("INSERT INTO message VALUES ('{}', '{}', {}, {});", id, session, at, quoted(data));
}
// The time here serves to put a message's parts in order, and the tests use small numbers such as
// 1, 2, 3. The timestamps in the result are those of the message.
std::string part(std::string_view id, std::string_view message, std::int64_t at, std::string_view data) {
  return fmt::format("INSERT INTO part VALUES ('{}', '{}', 'ses_1', {}, {});", id, message, at, quoted(data));
}
// seq comes before at, and both are std::int64_t, so swapping them compiles without a word and
// changes the order of the page.
std::string event(std::string_view id, std::string_view type, std::int64_t seq, std::int64_t at,
                  std::string_view data) {
  return fmt::format("INSERT INTO session_message VALUES ('{}', 'ses_1', '{}', {}, {}, {});", id, type, seq, at,
                     quoted(data));
}

struct Read {
  nlohmann::json messages;
  bool has_more;
};

// Each call builds its own database in memory, so nothing carries over between cases. `skip`
// counts chat messages from the newest end. Failures throw, as gtest's ASSERT macros need a
// function returning void.
Read read(const std::string& sql, std::uint64_t skip = 0) {
  auto conn = db::Connection::open_in_memory();
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = conn->exec(sql); !r) throw std::runtime_error(r.error());
  auto page = read_opencode_transcript_in(*conn, "ses_1", skip);
  nlohmann::json j = nlohmann::json::array();
  for (const auto& m : page.messages) j.push_back(nlohmann::json::parse(to_json_text(to_json(m))));
  return {j, page.has_more};
}

TEST(OpencodeTranscript, CasesOfBothStores) {
  const std::string user = R"({"role":"user"})";
  const std::string asst = R"({"role":"assistant","modelID":"claude-x"})";
  // has_more defaults to false because every case below fits on one page with nothing older to
  // report.
  struct Case {
    const char* what;
    std::string sql;
    nlohmann::json want;
    bool has_more = false;
  };
  // In the tool case a title that only repeats the tool's name is passed over: "BASH" on bash
  // gives the content "running", and "task" on task gives its command, "ls". A pending or running
  // tool has no success key. In the last case the turn lasts from the question at 10000 to the
  // last completion at 15000, 5000 ms. Generation adds up the answers' own spans, 1000 + 2000 =
  // 3000 ms, and the tokens 5 + 7 = 12, so 12 tokens in 3 s give 4.0 per second.
  const std::vector<Case> cases = {
      {"a compaction part makes one user message",
       std::string(OLDER) + msg("m1", 1000, user) + part("p1", "m1", 1, R"({"type":"text","text":"ignored"})") +
           part("p2", "m1", 2, R"({"type":"compaction"})"),
       R"([{"role":"user","content":"[compact]","timestamp":1.0,"kind":"compaction"}])"_json},
      {"a summary message's texts, reasoning, blank text",
       std::string(OLDER) + msg("m1", 2000, R"({"role":"assistant","mode":"compaction"})") +
           part("p1", "m1", 1, R"({"type":"text","text":"  summary  "})") +
           part("p2", "m1", 2, R"({"type":"reasoning","text":"hm"})") + part("p3", "m1", 3, R"({"type":"text"})") +
           part("p4", "m1", 4, R"({"type":"step-start"})"),
       R"([{"role":"assistant","content":"summary","timestamp":2.0,"kind":"compactionSummary"},
           {"role":"assistant","content":"hm","timestamp":2.0,"kind":"thinking"},
           {"role":"assistant","content":"","timestamp":2.0,"kind":"compactionSummary"}])"_json},
      {"tool parts: asking, title against name, statuses, sub-agent session",
       std::string(OLDER) + msg("m1", 3000, asst) +
           part(
               "p1", "m1", 1,
               R"({"type":"tool","tool":"AskUserQuestion","state":{"status":"completed","input":{"q":"Which?"},"output":"B","metadata":{"sessionId":"x1"}}})") +
           part("p2", "m1", 2, R"({"type":"tool","tool":"bash","state":{"status":"pending","title":"BASH"}})") +
           part(
               "p3", "m1", 3,
               R"({"type":"tool","tool":"read","state":{"status":"error","title":"Reading a.txt","metadata":{"sessionId":"ses_child"}}})") +
           part(
               "p4", "m1", 4,
               R"({"type":"tool","tool":"task","state":{"status":"running","title":"task","input":{"command":"ls"}}})"),
       R"([{"role":"assistant","content":"{\"q\":\"Which?\"}","timestamp":3.0,"kind":"ask","tool":"AskUserQuestion","success":true,"output":"B","model":"claude-x","session_id":"x1"},
           {"role":"assistant","content":"running","timestamp":3.0,"kind":"tool","tool":"run_command","model":"claude-x"},
           {"role":"assistant","content":"Reading a.txt","timestamp":3.0,"kind":"tool","tool":"read_file","success":false,"model":"claude-x","session_id":"ses_child"},
           {"role":"assistant","content":"ls","timestamp":3.0,"kind":"tool","tool":"task","model":"claude-x"}])"_json},
      {"a newer row named like an older message is not read; equal times keep their order",
       std::string(OLDER) + NEWER + msg("same", 5000, user) +
           part("p1", "same", 1, R"({"type":"text","text":"older"})") + msg("m2", 4000, user) +
           part("p2", "m2", 1, R"({"type":"text","text":"first"})") +
           event("same", "user", 1, 4000, R"({"text":"shadowed"})") +
           event("e2", "user", 3, 5000, R"({"text":"third"})") + event("e1", "user", 2, 5000, R"({"text":"fourth?"})"),
       R"([{"role":"user","content":"first","timestamp":4.0,"kind":"assistant"},
           {"role":"user","content":"older","timestamp":5.0,"kind":"assistant"},
           {"role":"user","content":"fourth?","timestamp":5.0},
           {"role":"user","content":"third","timestamp":5.0}])"_json},
      {"the data's own time wins over the row's",
       std::string(NEWER) + event("e1", "user", 1, 9000, R"({"text":"late","time":{"created":1000}})") +
           event("e2", "user", 2, 2000, R"({"text":"early"})"),
       R"([{"role":"user","content":"late","timestamp":1.0},{"role":"user","content":"early","timestamp":2.0}])"_json},
      {"a first message at time 0 tells of nothing older",
       std::string(OLDER) + NEWER + msg("m0", 0, user) + part("p", "m0", 1, R"({"type":"text","text":"zero"})") +
           msg("old", -5, user),
       R"([{"role":"user","content":"zero","timestamp":0.0,"kind":"assistant"}])"_json},
      {"a turn's figures fold onto its last answer",
       std::string(NEWER) + event("u", "user", 1, 10'000, R"({"text":"go"})") +
           event(
               "a1", "assistant", 2, 11'000,
               R"({"content":[{"type":"text","text":"one"}],"time":{"created":11000,"completed":12000},"tokens":{"output":5}})") +
           event(
               "a2", "assistant", 3, 13'000,
               R"({"content":[{"type":"text","text":"two"}],"time":{"created":13000,"completed":15000},"tokens":{"output":7}})"),
       R"([{"role":"user","content":"go","timestamp":10.0},
           {"role":"assistant","content":"one","timestamp":11.0,"kind":"assistant"},
           {"role":"assistant","content":"two","timestamp":13.0,"kind":"assistant","stats":{"duration_ms":5000,"gen_ms":3000,"tokens_out":12,"tok_per_sec":4.0}}])"_json},
  };
  // Order is part of each comparison. In the equal-times case all the rows at 5000 keep a fixed
  // order: the older table's message first, then the newer rows by seq, so e1 with 2 precedes e2
  // with 3 although e2 was inserted first.
  for (const auto& c : cases) {
    const auto got = read(c.sql);
    EXPECT_EQ(got.messages, c.want) << c.what << "\n" << got.messages.dump(1);
    EXPECT_EQ(got.has_more, c.has_more) << c.what;
  }
}

TEST(OpencodeTranscript, PagesOfFourHundredMessages) {
  std::string sql = OLDER;
  // The ids are padded to three digits, so that sorting them as text agrees with their times: m099
  // comes before m100.
  for (int i = 1; i <= 400; ++i) {
    const auto id = fmt::format("m{:03}", i);
    sql += msg(id, 1000LL * i, R"({"role":"user"})") +
           part("p" + id, id, i, fmt::format(R"({{"type":"text","text":"t{}"}})", i));
  }
  // A page holds 350 chat messages taken from the newest end but returned oldest first. Of 400,
  // the first 50 are left over, so the page starts at t51 and reports more.
  const auto newest = read(sql, 0);
  ASSERT_EQ(newest.messages.size(), 350u);
  EXPECT_EQ(newest.messages.front()["content"], "t51");
  EXPECT_EQ(newest.messages.back()["content"], "t400");
  EXPECT_TRUE(newest.has_more);
  // Skipping the 350 already shown continues exactly where the first page began: t1 to t50, with
  // no overlap and no gap.
  const auto oldest = read(sql, 350);
  ASSERT_EQ(oldest.messages.size(), 50u);
  EXPECT_EQ(oldest.messages.front()["content"], "t1");
  EXPECT_EQ(oldest.messages.back()["content"], "t50");
  EXPECT_FALSE(oldest.has_more);
  // Messages of several parts: the page counts chat messages, not rows.
  std::string wide = OLDER;
  // Every message yields two chat messages, a text and a reasoning, so 200 rows make 400. A page
  // counted in message rows would hold them all and report nothing older. The part times 2i and 2i
  // + 1 never collide.
  for (int i = 1; i <= 200; ++i) {
    const auto id = fmt::format("w{:03}", i);
    wide += msg(id, 1000LL * i, R"({"role":"assistant"})") +
            part("a" + id, id, 2 * i, R"({"type":"text","text":"a"})") +
            part("b" + id, id, 2 * i + 1, R"({"type":"reasoning","text":"b"})");
  }
  const auto page = read(wide, 0);
  // The page ends at 350 of the 400, so 50 remain and has_more is true although there are fewer
  // than 350 message rows.
  EXPECT_EQ(page.messages.size(), 350u);
  EXPECT_TRUE(page.has_more);
}

TEST(OpencodeTranscript, OlderRowsBeforeThePageAreProbed) {
  // Only the event makes it onto the page. The system message yields no chat message but lies
  // before the page, and that alone decides the answer.
  std::string sql = std::string(OLDER) + NEWER + msg("m1", 1000, R"({"role":"system"})") +
                    event("e1", "user", 1, 2000, R"({"text":"page"})");
  EXPECT_TRUE(read(sql).has_more);  // an older message row, though it shows nothing
  // In the newer table the type of an earlier row matters: a "step" does not count as something
  // older.
  EXPECT_FALSE(
      read(std::string(NEWER) + event("e0", "step", 1, 1000, "{}") + event("e1", "user", 2, 2000, R"({"text":"page"})"))
          .has_more);
  // A compaction does count, even with an empty summary, so here the answer depends on the row's
  // type and not on whether it has text to show.
  EXPECT_TRUE(read(std::string(NEWER) + event("e0", "compaction", 1, 1000, R"({"summary":""})") +
                   event("e1", "user", 2, 2000, R"({"text":"page"})"))
                  .has_more);
}

// Nothing is written to the home folder, so the entry point that opens the store itself finds
// none. It must return a page with no messages and no promise of older ones, not throw.
TEST(OpencodeTranscript, NoStoreGivesAnEmptyPage) {
  AgentHome home;
  const auto page = read_opencode_transcript("ses_1", 0);
  EXPECT_TRUE(page.messages.empty());
  EXPECT_FALSE(page.has_more);
}

}  // namespace
