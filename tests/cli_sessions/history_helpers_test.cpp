// The helpers the history commands share, and the readers they added: Claude Code's listing and
// bounded tail, Cline transcripts, OpenCode's subagent sessions, the model lists and the quota
// report, each against a HOME built per test.
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_sessions/cli_sessions.h"
#include "db/db.h"
#include "platform/process/process.h"
#include "support/agent_home.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
namespace fs = std::filesystem;
namespace db = velkor::db;

namespace {

TEST(SharedHelpers, GeneratedTextsComeBackThroughAShell) {
  // The fixed seed gives the same texts in each run, so a failing round can be repeated.
  std::mt19937 rng(25);
  // Zero is left out because a process argument ends at its first NUL byte.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 200; ++round) {
    std::string s;
    for (int n = length(rng); n > 0; --n) s.push_back(static_cast<char>(byte(rng)));
    // Random bytes seldom hit the characters a shell treats specially, so every third round adds
    // quotes, a line feed, a dollar sign, a backtick and a backslash.
    if (round % 3 == 0) s += "'\n$`\\'";
    // printf %s adds no line feed of its own, so the output must equal the text byte for byte.
    auto r = velkor::platform::process::run("/bin/sh", {"-c", "printf %s " + shell_quote(s)});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->out, s) << round;
  }
}

TEST(SharedHelpers, NamesAndKeys) {
  // The path keeps its spelling: the closing slash, the ~ and the .. all stay as given.
  EXPECT_EQ(session_path("/srv/app/").string(), "/srv/app/");
  EXPECT_EQ(session_path("~/x/../y").string(), "~/x/../y");

  // A name outside the special cases is returned unchanged, and case counts: "cursor" becomes
  // "agent" but "Cursor" stays.
  const std::vector<std::pair<std::string, std::string>> binaries = {
      {"cursor", "agent"},     {"build", "opencode"},  {"plan", "opencode"},     {"general", "opencode"},
      {"explore", "opencode"}, {"antigravity", "agy"}, {"opencode", "opencode"}, {"claude", "claude"},
      {"Cursor", "Cursor"},    {"chat", "chat"},
  };
  for (const auto& [agent, bin] : binaries) EXPECT_EQ(cli_binary_name(agent), bin) << agent;

  // Either field can decide. An id that begins with ses_ makes even "claude" an OpenCode session,
  // but the same text in the agent field does not count. Upper case is not folded here either.
  struct Case {
    std::string agent, id;
    bool opencode;
  };
  const std::vector<Case> cases = {
      {"opencode-next", "", true}, {"OpenCode", "x", false}, {"claude", "ses_1", true}, {"subagent", "", true},
      {"chat", "", true},          {"claude", "abc", false}, {"ses_", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_opencode_agent(c.agent, c.id), c.opencode) << c.agent << " " << c.id;

  EXPECT_EQ(claude_project_dir_name("/srv/app"), "-srv-app");
  EXPECT_EQ(claude_project_dir_name("/"), "-");
  // The length 3 keeps the NUL inside the string; built from the bare literal it would end after
  // "a" and be an ordinary name. The empty name, "." and ".." are refused with the same error.
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a\0b", 3)})
    EXPECT_EQ(claude_project_dir_name(bad), std::unexpected(std::string("Invalid project path")));
}

TEST(SharedHelpers, SingleValuesFromAStore) {
  AgentHome home;
  const auto store = home.opencode_store("opencode-children.sql");
  auto conn = db::Connection::open_read_only(store);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(table_exists(*conn, "session_v2"));
  EXPECT_FALSE(table_exists(*conn, "turns"));
  // If the name were pasted into the SQL text, its OR would make the condition true. The answer no
  // shows that it is compared as a plain value.
  EXPECT_FALSE(table_exists(*conn, "x' OR '1'='1"));

  // The filter on cost removes the row of c11, and a query without rows is an error of its own,
  // not a zero.
  EXPECT_EQ(conn->query_value<double>("SELECT cost FROM session_v2 WHERE id = ?1 AND cost IS NOT NULL", "c12"), 1.25);
  EXPECT_EQ(conn->query_value<double>("SELECT cost FROM session_v2 WHERE id = ?1 AND cost IS NOT NULL", "c11"),
            std::unexpected(std::string("Query returned no rows")));
  // A NULL in a row that exists is a success holding nullopt when the type asked for is optional.
  // That keeps "no value" apart from "no row" above.
  const auto null_model =
      conn->query_value<std::optional<std::string>>("SELECT model FROM session WHERE id = ?1", "c01");
  ASSERT_TRUE(null_model) << null_model.error();
  EXPECT_EQ(*null_model, std::nullopt);
  // The title is text, and asking for an integer fails instead of converting it to 0.
  EXPECT_FALSE(conn->query_value<std::int64_t>("SELECT title FROM session WHERE id = ?1", "c01"));
  EXPECT_EQ(conn->query_value<std::string>("SELECT title FROM session WHERE id = ?1", "c01"), "child 1");

  // The limit is exclusive: the entry at 500 is older than 501 but not older than 500.
  EXPECT_TRUE(older_entry_exists(*conn, "ses_old", 501));
  EXPECT_FALSE(older_entry_exists(*conn, "ses_old", 500));
  EXPECT_TRUE(older_entry_exists(*conn, "ses_v2", 701));
  // A step row is no entry of the transcript.
  EXPECT_FALSE(older_entry_exists(*conn, "ses_v2", 700));

  // A store of one generation only: the other's query fails, which counts as no.
  auto only_old = db::Connection::open_in_memory();
  ASSERT_TRUE(only_old->exec("CREATE TABLE message (session_id TEXT, time_created INTEGER)"));
  EXPECT_FALSE(older_entry_exists(*only_old, "ses_old", 10));
}

TEST(SharedHelpers, ADamagedStoreHasNoTables) {
  AgentHome home;
  // The first 16 bytes are the SQLite header text with its closing NUL, added as a separate string
  // because a literal would lose it. What follows is no valid database.
  const auto damaged = home.write("damaged.db", "SQLite format 3" + std::string(1, '\0') + std::string(4096, 'z'));
  auto conn = db::Connection::open_read_only(damaged);
  // SQLite does not read the file's content on opening, so the damage shows up only at the first
  // query. The readers below must turn that failure into "no" or an empty list.
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_FALSE(table_exists(*conn, "session"));
  EXPECT_FALSE(older_entry_exists(*conn, "ses_old", 1000));
  EXPECT_TRUE(list_opencode_children_in(damaged, "ses_parent").empty());
}

TEST(ClaudeListing, TwentyNewestWithTitlesAndModels) {
  AgentHome home;
  // The project folder does not exist yet, which counts as no sessions.
  EXPECT_TRUE(list_claude_sessions("/srv/app").empty());
  home.claude_project();
  const auto list = list_claude_sessions("/srv/app");
  ASSERT_EQ(list.size(), 20u);
  struct Want {
    std::string id, title;
    std::optional<std::string> model;
  };
  // A session without a usable title gets "Claude Code session". The long title of t21 is cut to
  // 90 characters and an ellipsis, and t20 has its words on one line.
  const std::vector<Want> head = {
      {"t25", "How do I deploy?", "claude-opus-4"},
      {"t24", "Claude Code session", std::nullopt},
      {"t23", "Fix login", std::nullopt},
      {"t22", "Claude Code session", std::nullopt},
      {"t21", std::string(90, 'a') + "\u2026", std::nullopt},
      {"t20", "line one line two", std::nullopt},
      {"t19", "Why?", std::nullopt},
      {"t18", "Claude Code session", std::nullopt},  // its one line is cut at 256 KiB
      {"t17", "Question 17", std::nullopt},
  };
  for (std::size_t i = 0; i < head.size(); ++i) {
    SCOPED_TRACE(head[i].id);
    EXPECT_EQ(list[i].id, head[i].id);
    EXPECT_EQ(list[i].title, head[i].title);
    EXPECT_EQ(list[i].model, head[i].model);
    // The times fall by one second per entry: t25 has 1700000025, t24 has 1700000024, and so on.
    EXPECT_EQ(list[i].updated_at, 1700000000 + 25 - static_cast<int>(i));
  }
  // Twenty entries counted down from t25 end at t06, so the limit keeps the newest ones.
  EXPECT_EQ(list.back().id, "t06");
}

TEST(ClaudeTail, OnlyTheLastBytesAreReadFromAWholeLine) {
  AgentHome home;
  // Each line is 8 bytes, 16 in all. The last 10 begin at the closing brace of the first line, so
  // that rest is dropped up to its line feed and the second line remains whole.
  const auto small = home.write("small.jsonl", "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(read_transcript_tail(small, 10), "{\"b\":2}\n");
  EXPECT_EQ(read_transcript_tail(small), "{\"a\":1}\n{\"b\":2}\n");
  // No line feed in the kept part: it begins at the first whole character.
  const auto one_line = home.write("one.jsonl", "\xc3\xa9\xc3\xa9\xc3\xa9");
  // The text is three characters of two bytes each. Its last 3 bytes begin in the middle of the
  // second character, so that stray byte goes and one character is left.
  EXPECT_EQ(read_transcript_tail(one_line, 3), "\xc3\xa9");

  // Here the default limit falls inside a character of a line, so both the broken character and
  // the rest of its line have to go. That is why the tail is shorter than the limit and begins
  // with a brace.
  const auto big = home.claude_cut_inside_character("big.jsonl");
  auto tail = read_transcript_tail(big);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_LT(tail->size(), TRANSCRIPT_TAIL_LIMIT);
  EXPECT_EQ(tail->front(), '{');
  // Reading from the end of the file and cutting the whole text in memory must give the same
  // bytes; a change to one rule has to be made in the other as well.
  EXPECT_EQ(*tail, cap_transcript_tail(velkor::test::read_file(big), TRANSCRIPT_TAIL_LIMIT));

  // A line that is not UTF-8 goes, the others stay: a damaged byte, a last line cut in a character.
  EXPECT_EQ(read_transcript_tail(home.write("bad.jsonl", "{\"a\":\"\xff\"}\n{\"b\":2}\r\n{\"c\":\"\xc3")),
            "{\"b\":2}\r\n");
  EXPECT_EQ(read_transcript_tail(home.home() / "missing.jsonl"),
            std::unexpected(std::string("No such file or directory (os error 2)")));
}

// Reading from the end must find exactly the newest messages a whole parse finds.
TEST(ClaudeTail, NewestMessagesAsAWholeParseFindsThem) {
  AgentHome home;
  // The fixture gets a CRLF, an empty line and a last message without a line feed, the places
  // where a search from the end could lose or split a line.
  const std::string edges =
      AgentHome::fixture("claude-edges.jsonl") + "\r\n\n{\"type\":\"user\",\"message\":{\"content\":\"last\"}}";
  const std::string many = velkor::test::read_file(home.claude_messages("many.jsonl", 40));
  for (const std::string& text : {edges, many, std::string(), std::string("\n\n")}) {
    const auto all = parse_claude_jsonl(text);
    // The counts cover nothing, part, all and more than there is; for a text without messages,
    // all.size() is 0 and the result must be empty.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, all.size(), all.size() + 5}) {
      const auto newest = parse_claude_jsonl_newest(text, n);
      const std::size_t k = std::min(n, all.size());
      ASSERT_EQ(newest.size(), k) << n;
      for (std::size_t i = 0; i < k; ++i) {
        // The newest messages come back in their old order, oldest first. With 5 messages and n =
        // 3, k is 3 and the result is compared with the entries 2, 3 and 4.
        EXPECT_EQ(to_json_text(to_json(newest[i])), to_json_text(to_json(all[all.size() - k + i]))) << n << " " << i;
      }
    }
  }
}

// Each result reaches the call its tool_use_id names.
TEST(ClineTranscript, BlocksBecomeMessages) {
  AgentHome home;
  home.cline_session("task-1", "/srv/app", 1700000100);
  const auto msgs = read_cline_transcript("task-1");
  nlohmann::json got = nlohmann::json::array();
  for (const auto& m : msgs) got.push_back(nlohmann::json::parse(to_json_text(to_json(m))));
  // The thinking, the text and the two tool calls at 1700000001.5 share one time and one model.
  // The failed pytest run turns success to false for its own call and not for the file read before
  // it. An entry without a role goes to the assistant at time 0, and the user_input tags in the
  // last text stay.
  const auto want = nlohmann::json::parse(R"([
    {"role":"user","content":"Fix the tests","timestamp":1700000000},
    {"role":"assistant","content":"Look at the failing test first.","timestamp":1700000001.5,"kind":"thinking","model":"anthropic/claude-sonnet-4"},
    {"role":"assistant","content":"I will read the test and the code.","timestamp":1700000001.5,"kind":"assistant","model":"anthropic/claude-sonnet-4"},
    {"role":"assistant","content":"tests/a_test.py","timestamp":1700000001.5,"kind":"tool","tool":"read_file","success":true,"output":"def test_a(): assert add(1, 2) == 3","model":"anthropic/claude-sonnet-4"},
    {"role":"assistant","content":"pytest -q","timestamp":1700000001.5,"kind":"tool","tool":"tool","success":false,"output":"1 failed","model":"anthropic/claude-sonnet-4"},
    {"role":"assistant","content":"No role: the assistant side.","timestamp":0,"kind":"assistant"},
    {"role":"user","content":"Task: review.\n<user_input>keep whole</user_input>","timestamp":1700000005}
  ])");
  EXPECT_EQ(got, want) << got.dump(1);
  EXPECT_TRUE(read_cline_transcript("missing").empty());
  // The session exists under its plain id, but an id that climbs out of the folder still gives
  // nothing.
  EXPECT_TRUE(read_cline_transcript("../task-1").empty());
}

TEST(OpenCodeChildren, EightNewestUnarchivedOnceEach) {
  AgentHome home;
  // No store has been written at the default path yet, and that gives an empty list.
  EXPECT_TRUE(list_opencode_children_in(opencode_db_path(), "ses_parent").empty());
  const auto store = home.opencode_store("opencode-children.sql");
  const auto list = list_opencode_children_in(store, "ses_parent");
  nlohmann::json got = nlohmann::json::array();
  for (const auto& s : list) got.push_back(nlohmann::json::parse(to_json_text(to_json(s))));
  // The list has no c09 and still holds eight entries, down to c04. The cut to eight must
  // therefore come after rows are left out; made before, it would give seven. A child without a
  // title gets "OpenCode subagent", and an unknown model or agent is left out of the JSON.
  const auto want = nlohmann::json::parse(R"([
    {"id":"c12","title":"new c12","updated_at":1700000012,"model":"openai/gpt-5","agent":"general","parent_id":"ses_parent"},
    {"id":"c11","title":"child 11","updated_at":1700000011,"model":"openai/gpt-5","agent":"plan","parent_id":"ses_parent"},
    {"id":"c10","title":"child 10","updated_at":1700000010,"parent_id":"ses_parent"},
    {"id":"c08","title":"child 8","updated_at":1700000008,"parent_id":"ses_parent"},
    {"id":"c07","title":"child 7","updated_at":1700000007,"parent_id":"ses_parent"},
    {"id":"c06","title":"child 6","updated_at":1700000006,"parent_id":"ses_parent"},
    {"id":"c05","title":"OpenCode subagent","updated_at":1700000005,"agent":"general","parent_id":"ses_parent"},
    {"id":"c04","title":"child 4","updated_at":1700000004,"model":"anthropic/claude-x","agent":"explore","parent_id":"ses_parent"}
  ])");
  EXPECT_EQ(got, want) << got.dump(1);
  EXPECT_TRUE(list_opencode_children_in(store, "nobody").empty());
}

TEST(ModelLists, ClaudeSettingsThenBuiltIns) {
  AgentHome home;
  auto ids = [](const std::vector<LocalCliModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id + "|" + m.name + "|" + m.provider);
    return out;
  };
  // These stand in whenever the settings give no model: with no settings file, with a broken one,
  // and with an env that holds other names only.
  const std::vector<std::string> builtin = {"claude-3-7-sonnet-20250219|Claude 3.7 Sonnet|anthropic",
                                            "claude-3-5-sonnet-20241022|Claude 3.5 Sonnet|anthropic",
                                            "claude-3-5-haiku-20241022|Claude 3.5 Haiku|anthropic"};
  EXPECT_EQ(ids(claude_local_models()), builtin);
  home.claude_settings(AgentHome::ClaudeSettings::Broken);
  EXPECT_EQ(ids(claude_local_models()), builtin);
  home.write(".claude/settings.json", R"({"env":{"OTHER":"x"}})");
  EXPECT_EQ(ids(claude_local_models()), builtin);
  home.claude_settings(AgentHome::ClaudeSettings::SameModelTwice);
  // Models from the settings replace the built-in list instead of joining it. A model named twice
  // appears once.
  EXPECT_EQ(ids(claude_local_models()), (std::vector<std::string>{"claude-opus-4|claude-opus-4 (Current)|anthropic",
                                                                  "claude-haiku-4|claude-haiku-4 (Haiku)|anthropic"}));
  // An env that is an array and not an object gives no models and no exception.
  EXPECT_TRUE(parse_claude_settings(nlohmann::json::parse(R"({"env":[1]})")).empty());
  EXPECT_EQ(copilot_local_models().size(), 7u);
  EXPECT_EQ(copilot_local_models()[2].name, "GPT-4.1 mini");
}

TEST(ModelLists, AgyModelLines) {
  // An id and a name are parted by a tab or by at least two spaces. The loading line has one
  // space, so it is no model, and the header line is skipped although it has the shape of one.
  // Carriage returns and outer blanks are trimmed.
  const auto models = parse_agy_models(
      "\u280B Loading\r\n\nModel ID  Display Name\n\n\ngemini-x\tGemini X\r\n  claude-y  Claude Y  "
      "\nlone-id\nbare\t\n");
  // "bare\t" loses its tab to the trim: a lone id, no model.
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "gemini-x");
  EXPECT_EQ(models[0].name, "Gemini X");
  EXPECT_EQ(models[1].id, "claude-y");
  EXPECT_EQ(models[1].name, "Claude Y");
  EXPECT_EQ(parse_agy_models("only-id\t  x")[0].name, "x");
  // Blanks and tabs between the two columns are skipped as one run, so the name does not begin
  // with a tab.
  EXPECT_EQ(parse_agy_models("id\t \tname")[0].name, "name");
  EXPECT_EQ(models[0].provider, "antigravity");
  EXPECT_TRUE(parse_agy_models("Model ID  Display Name\n").empty());
  const auto fallback = fallback_agy_models();
  ASSERT_EQ(fallback.size(), 6u);
  EXPECT_EQ(fallback[3].id, "claude-sonnet-4-6");
  EXPECT_EQ(fallback[5].context_limit, 128000u);
}

TEST(ModelLists, ClineReplies) {
  // A case holds either ids or an error; the loop below tells them apart by whether ids is empty.
  struct Case {
    std::string body;
    std::vector<std::string> ids;  // empty: the error below
    std::string error;
  };
  // The groups are read as recommended, then clinePass, then free, whatever their order in the
  // body, and the first entry for an id wins: "a" is named "A" and not "Free A". The b in
  // clineCloud adds nothing, a blank or missing name becomes the id, and the unknown key is
  // ignored. One entry without an id fails the whole reply, while a reply with no entries has its
  // own message.
  const std::vector<Case> cases = {
      {R"({"free":[{"id":"a","name":"Free A"},{"id":"c"}],"recommended":[{"id":"b","name":" "},{"id":"a","name":"A"}],
          "clinePass":[{"id":"p"}],"clineCloud":[{"id":"b"}],"other":1})",
       {"b|b", "a|A", "p|p", "c|c"},
       ""},
      {R"({})", {}, "No Cline models returned"},
      {R"({"error":"internal","status":500})", {}, "No Cline models returned"},
      {R"({"recommended":[],"free":[]})", {}, "No Cline models returned"},
      {R"({"free":[{"name":"no id"}]})", {}, "error decoding response body: missing field `id`"},
      {"<html>500</html>", {}, "error decoding response body: not JSON"},
  };
  for (const auto& c : cases) {
    const auto r = parse_cline_models(c.body);
    if (c.ids.empty()) {
      EXPECT_EQ(r, std::unexpected(c.error)) << c.body;
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> got;
    for (const auto& m : *r) got.push_back(m.id + "|" + m.name);
    EXPECT_EQ(got, c.ids);
    EXPECT_EQ(r->front().variants, (std::vector<std::string>{"none", "low", "medium", "high", "xhigh"}));
  }
}

TEST(EngineQuota, UsageReport) {
  // Damaged parts are handled one by one. Groups without a name or with an empty one are dropped.
  // The bucket whose name is a number stays, with an empty id and name and a full fraction of 1.0.
  // Buckets that are no array become an empty list.
  const auto q = parse_antigravity_usage_json(
      R"({"command":{"data":{"groups":[{"name":"Pro","description":"Daily","buckets":[{"id":"r","name":"Req","window":"24h","remaining_fraction":0.25},{"name":7}]},{"description":"unnamed"},{"name":""},{"name":"Flash","buckets":"x"}]}}})",
      1700000000);
  ASSERT_TRUE(q);
  // The text itself is compared, so the order of the keys, the form 1.0 and the missing window of
  // the second bucket are checked too.
  EXPECT_EQ(
      to_json_text(to_json(*q)),
      R"({"agent":"antigravity","updated_at":1700000000,"groups":[{"name":"Pro","description":"Daily","buckets":[)"
      R"({"id":"r","name":"Req","window":"24h","remaining_fraction":0.25},{"id":"","name":"","remaining_fraction":1.0}]},)"
      R"({"name":"Flash","buckets":[]}]})");
  // When no named group is left there is no report at all, rather than one with an empty list. The
  // same holds for text that is not JSON and for groups given as an object.
  EXPECT_FALSE(parse_antigravity_usage_json(R"({"command":{"data":{"groups":[{"description":"x"}]}}})", 1));
  EXPECT_FALSE(parse_antigravity_usage_json("usage: unavailable", 1));
  EXPECT_FALSE(parse_antigravity_usage_json(R"({"command":{"data":{"groups":{}}}})", 1));
}

}  // namespace
