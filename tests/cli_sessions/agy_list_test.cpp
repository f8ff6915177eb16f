// Antigravity's sessions of a folder from its two summary databases and this application's
// index, and its own transcripts of a conversation.
#include <cmath>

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

// Runs the raw INSERT statements in rows straight after the CREATE. The table is made without IF
// NOT EXISTS, so a home takes one call per root. ASSERT_TRUE returns from this helper alone: after
// a failure here the calling test still goes on.
void summaries(const AgentHome& home, const std::string& root, const std::string& rows) {
  const auto p = home.home() / ".gemini" / root / "conversation_summaries.db";
  fs::create_directories(p.parent_path());
  auto conn = db::Connection::open_shared(p);
  ASSERT_TRUE(conn) << conn.error();
  const auto made = conn->exec(
      "CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, preview TEXT, last_modified_time TEXT, "
      "workspace_uris TEXT, parent_conversation_id TEXT);" +
      rows);
  ASSERT_TRUE(made) << made.error();
}

// Id, time and uris are quoted here, while title, preview and parent go in as SQL expressions, so
// callers bring their own quotes or pass NULL: "'Exact'" is the text Exact, "NULL" a real NULL.
// Nothing is escaped, so a single quote inside a value would end the SQL string early.
std::string conv(std::string_view id, std::string_view title, std::string_view time, std::string_view uris,
                 std::string_view parent = "''", std::string_view preview = "NULL") {
  return fmt::format("INSERT INTO conversation_summaries VALUES ('{}', {}, {}, '{}', '{}', {});", id, title, preview,
                     time, uris, parent);
}

// Two folders of one project other than the default one.
ProjectLookup projects() {
  // Other folders get nullopt, which stands for no project and for the default one alike, so two
  // such folders can't be taken as sharing a project.
  return [](std::string_view dir) -> std::optional<std::string> {
    if (dir == "/p/one" || dir == "/p/two") return std::string("proj-1");
    return std::nullopt;
  };
}

// Each session is written as text and parsed back, so the tests compare what a reader of the JSON
// would get, and the order of members inside an object does not matter.
nlohmann::json listed(const std::vector<CliSession>& list) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& s : list) j.push_back(nlohmann::json::parse(to_json_text(to_json(s))));
  return j;
}

TEST(AgySessions, WhichRowsAFolderTakes) {
  AgentHome home;
  // The times made by conv go down from 10:00:09 to 10:00:01, so the newest-first order expected
  // below is also the order of insertion. nouris has NULL for its folders and noparent NULL for
  // its parent, where conv writes an empty string by default; notarray holds an object in place of
  // the array.
  summaries(home, "antigravity",
            conv("exact", "'Exact'", "2024-03-01 10:00:09", R"(["file:///a/b"])") +
                conv("sub", "'  Sub  '", "2024-03-01 10:00:08", R"(["file:///a/b/c"])") +
                conv("longer", "'Longer'", "2024-03-01 10:00:07", R"(["file:///a/bc"])") +
                conv("inside", "'Inside'", "2024-03-01 10:00:06", R"(["file:///x/a/b"])") +
                "INSERT INTO conversation_summaries VALUES ('nouris', 'N', NULL, '2024-03-01', NULL, '');"
                "INSERT INTO conversation_summaries VALUES ('noparent', 'N', NULL, '2024-03-01', '[\"file:///a/b\"]', "
                "NULL);" +
                conv("preview", "'  '", "2024-03-01 10:00:04", R"(["file:///a/b"])", "' kid-of '", "' from preview '") +
                conv("dated", "NULL", "2024-03-01 10:00:03", R"(["file:///a/b"])") +
                conv("proj", "'Project'", "2024-03-01 10:00:02", R"(["file:///p/two"])") +
                conv("notarray", "'Not'", "2024-03-01 10:00:01", R"({"x":"file:///p/two"})"));
  const auto db_path = home.home() / ".gemini/antigravity/conversation_summaries.db";
  auto ids_of = [&](std::string_view folder) {
    std::vector<std::string> out;
    for (const auto& s : list_agy_sessions_from_db(db_path, folder, projects())) out.push_back(s.id);
    return out;
  };
  // A folder takes its own rows and those of folders below it. Whole path parts are matched from
  // the start: /a/b/c counts, while /a/bc only shares letters and /x/a/b has the path in the wrong
  // place. noparent is left out although its folder fits.
  EXPECT_EQ(ids_of("/a/b"), (std::vector<std::string>{"exact", "sub", "preview", "dated"}));
  // No row names /p/one: proj is found because its folder /p/two has the same project id. notarray
  // names /p/two as well, but inside an object, which does not count as a list of folders.
  EXPECT_EQ(ids_of("/p/one"), (std::vector<std::string>{"proj"}));
  EXPECT_EQ(ids_of("/p/default"), (std::vector<std::string>{}));
  // An empty folder lifts the filter. Of the ten rows only nouris and noparent are missing, so a
  // NULL title or preview leaves a row readable but a NULL folder list or parent does not.
  EXPECT_EQ(ids_of("").size(), 8u);  // every readable row
  const auto rows = listed(list_agy_sessions_from_db(db_path, "/a/b", projects()));
  ASSERT_EQ(rows.size(), 4u);
  // Titles are trimmed, and a blank one falls back to the preview, then to the time cut to the
  // minute: dated has neither text, so 10:00:03 becomes "Session 2024-03-01 10:00".
  EXPECT_EQ(rows[1]["title"], "Sub");
  EXPECT_EQ(rows[2]["title"], "from preview");
  EXPECT_EQ(rows[2]["parent_id"], "kid-of");
  EXPECT_EQ(rows[3]["title"], "Session 2024-03-01 10:00");
  // The stored time names no zone and is read as UTC: 10:00:00 that day is 1709287200, and the
  // row's nine seconds make 1709287209.
  EXPECT_EQ(rows[0]["updated_at"], 1709287209.0);
  EXPECT_EQ(rows[0]["agent"], "antigravity");
}

TEST(AgySessions, SameProject) {
  // Equal folders match even with an empty lookup; the last case shows that without a lookup two
  // different folders do not.
  EXPECT_TRUE(agy_same_project("/z", "/z", {}));
  EXPECT_TRUE(agy_same_project("/p/one", "/p/two", projects()));
  EXPECT_FALSE(agy_same_project("/p/one", "/p/default", projects()));
  EXPECT_FALSE(agy_same_project("/q/a", "/q/b", projects()));  // both in no project, or the default one
  EXPECT_FALSE(agy_same_project("/p/one", "/p/two", {}));
}

TEST(AgySessions, DatabasesAndIndexMerged) {
  AgentHome home;
  // "both" is in the two databases with different titles. The merged session has the title and
  // time of this row, which is a second later, but the parent of the other, since this row's own
  // is empty.
  summaries(home, "antigravity",
            conv("both", "'Old db'", "2024-03-01 10:00:02", R"(["file:///w"])", "''") +
                conv("parent", "'Parent'", "2024-03-01 09:00:00", R"(["file:///w"])") +
                conv("indexed", "'From db'", "2024-03-01 08:00:00", R"(["file:///w"])", "'parent'"));
  summaries(home, "antigravity-cli",
            conv("both", "'New db'", "2024-03-01 10:00:01", R"(["file:///w"])", "'parent'") +
                conv("cli-only", "'Cli'", "2024-03-01 07:00:00", R"(["file:///w"])", "'parent'"));
  // "indexed" has a database row to merge with; the other entries stand on the index alone and are
  // listed only if the folder fits and a conversation file or transcript exists. So "bare" drops
  // out for want of files, and "elsewhere" for its folder even though it has a file.
  const nlohmann::json index = {
      {"indexed",
       {{"path", "/w"},
        {"title", "Index title"},
        {"updated_at", 1709300000.5},
        {"model", "gemini-x"},
        {"auto_approve", true}}},
      {"with-db", {{"path", "/w"}, {"title", " "}, {"updated_at", 1}, {"auto_approve", false}}},
      {"with-transcript", {{"path", "/w"}, {"title", " spaced "}, {"updated_at", 2}}},
      {"bare", {{"path", "/w"}, {"title", "No files"}, {"updated_at", 3}}},
      {"../x", {{"path", "/w"}, {"title", "Escapes"}, {"updated_at", 4}}},
      {"elsewhere", {{"path", "/other"}, {"title", "Other"}, {"updated_at", 5}}},
  };
  const auto index_path = home.write(".config/tarnix/antigravity-sessions.json", index.dump(2));
  const auto conversations = home.home() / "convs";
  home.write("convs/with-db.db", "");
  home.write(".gemini/antigravity-cli/conversations/indexed.db", "");
  home.write("convs/elsewhere.db", "");
  home.write(".gemini/antigravity/x.db", "");  // where "../x" would point
  // Makes the conversations folder exist. Without it a path that enters the folder and leaves
  // again by ".." would find nothing, and "../x" would be missing from the list for the wrong
  // reason.
  home.write(".gemini/antigravity/conversations/placeholder", "");
  home.write(".gemini/antigravity/brain/with-transcript/.system_generated/logs/transcript_full.jsonl", "{}\n");
  const auto got = listed(list_agy_sessions_at(index_path, conversations, "/w", projects()));
  // "indexed" keeps the database's title but takes time, model and approval from the index, and
  // the later time moves it from 08:00 to the top. The parent's three children are indexed, both
  // and cli-only. A blank index title becomes "Antigravity session", while " spaced " keeps its
  // blanks.
  const auto want = nlohmann::json::parse(R"([
    {"id":"indexed","title":"From db","updated_at":1709300000.5,"model":"gemini-x","agent":"antigravity","parent_id":"parent","auto_approve":true},
    {"id":"both","title":"Old db","updated_at":1709287202.0,"agent":"antigravity","parent_id":"parent"},
    {"id":"parent","title":"Parent","updated_at":1709283600.0,"agent":"antigravity","child_count":3},
    {"id":"cli-only","title":"Cli","updated_at":1709276400.0,"agent":"antigravity","parent_id":"parent"},
    {"id":"with-transcript","title":" spaced ","updated_at":2.0,"agent":"antigravity"},
    {"id":"with-db","title":"Antigravity session","updated_at":1.0,"agent":"antigravity","auto_approve":false}
  ])");
  EXPECT_EQ(got, want) << got.dump(1);
}

TEST(AgyTranscript, LinesBecomeMessages) {
  using nlohmann::json;
  auto line = [](json j) { return j.dump() + "\n"; };
  // Lines count from 0, blank and unreadable ones included, and a line without created_at gets its
  // number in thousandths: the blank line is 2, so the image line gets 0.003, and the planner line
  // after "not json" gets 0.007. With created_at, the step index is added in ten-thousandths, so
  // step 3 adds 0.0003.
  const std::string text =
      line(
          {{"type", "USER_INPUT"},
           {"step_index", 3},
           {"created_at", "2024-03-01T10:00:00Z"},
           {"content", "<USER_REQUEST>rename the file</USER_REQUEST><ADDITIONAL_METADATA>cwd</ADDITIONAL_METADATA>"}}) +
      line({{"type", "USER_INPUT"}, {"content", "keep this<USER_SETTINGS_CHANGE>mode</USER_SETTINGS_CHANGE>"}}) + "\n" +
      line({{"type", "USER_INPUT"}, {"content", "look at image/png please"}}) +
      line({{"type", "USER_INPUT"}, {"content", ""}, {"media", json::array()}}) +
      line({{"type", "USER_INPUT"}, {"content", "   "}}) + "not json\r\n" +
      line({{"type", "PLANNER_RESPONSE"},
            {"thinking", " plan "},
            {"tool_calls", json::array({{{"name", "view"}, {"args", {{"path", "a"}}}},
                                        {{"name", "list"}, {"args", json::object()}},
                                        json::object()})}}) +
      line({{"type", "GENERIC"}, {"content", "file a"}, {"status", "DONE"}}) +
      line({{"type", "GENERIC"}, {"content", "listing"}, {"status", "ERROR"}}) +
      line({{"type", "GENERIC"}, {"content", ""}}) + line({{"type", "GENERIC"}, {"content", "stray"}}) +
      line({{"type", "GENERIC"}, {"content", "  "}}) +
      line({{"type", "PLANNER_RESPONSE"}, {"content", " Done. "}, {"input_tokens", 10}, {"output_tokens", 4}}) +
      line({{"type", "PLANNER_RESPONSE"}, {"cache_read_tokens", 7}}) + line({{"type", "OTHER"}, {"content", "x"}});
  // GENERIC lines answer the open tool calls in order: "file a" goes to view, "listing" to list
  // and the empty one to the nameless call, shown as "tool". With no call left open, "stray"
  // becomes a tool_result of its own, and the blank line after it yields no message.
  const auto messages = parse_antigravity_transcript_jsonl(text, std::string("gemini-x"));
  // Times to the microsecond: step 3's 0.0003 and line 11's 0.011 are sums of binary fractions.
  const auto rounded = [](json list) {
    for (auto& m : list) m["timestamp"] = std::round(m["timestamp"].get<double>() * 1e6) / 1e6;
    return list;
  };
  json got = json::array();
  for (const auto& m : messages) got.push_back(json::parse(to_json_text(to_json(m))));
  got = rounded(got);
  // Only the DONE status gives success true; ERROR and a missing status both give false. The last
  // message keeps its own figures: the cache_read_tokens line that follows adds nothing, because
  // that message already has stats.
  auto want = json::parse(R"([
    {"role":"user","content":"rename the file","timestamp":1709287200.0003,"model":"gemini-x"},
    {"role":"user","content":"keep this","timestamp":0.001,"model":"gemini-x"},
    {"role":"user","content":"[Attachment]","timestamp":0.003,"model":"gemini-x"},
    {"role":"user","content":"[Attachment]","timestamp":0.004,"model":"gemini-x"},
    {"role":"assistant","content":"plan","timestamp":0.007,"kind":"thinking","model":"gemini-x"},
    {"role":"tool","content":"view {\"path\":\"a\"}","timestamp":0.007,"kind":"tool","tool":"view","success":true,"output":"file a","model":"gemini-x"},
    {"role":"tool","content":"list","timestamp":0.007,"kind":"tool","tool":"list","success":false,"output":"listing","model":"gemini-x"},
    {"role":"tool","content":"tool","timestamp":0.007,"kind":"tool","tool":"tool","success":false,"output":"","model":"gemini-x"},
    {"role":"tool","content":"","timestamp":0.011,"kind":"tool_result","success":false,"output":"stray","model":"gemini-x"},
    {"role":"assistant","content":" Done. ","timestamp":0.013,"model":"gemini-x","stats":{"agent":"antigravity","model":"gemini-x","tokens_in":10,"tokens_out":4}}
  ])");
  // The expected list goes through the same rounding, so both sides end on the same double.
  want = rounded(want);
  EXPECT_EQ(got, want) << got.dump(1);
  // Figures alone go to the message before when it has none.
  const auto alone = parse_antigravity_transcript_jsonl(
      line({{"type", "USER_INPUT"}, {"content", "hi"}}) + line({{"type", "PLANNER_RESPONSE"}, {"output_tokens", 2}}),
      std::nullopt);
  // The figures make no message of their own, hence one message rather than two, and it is the
  // user's that carries them.
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_TRUE(alone[0].stats);
  EXPECT_EQ(alone[0].stats->tokens_out, 2u);
  EXPECT_EQ(alone[0].model, std::nullopt);
}

TEST(AgyTranscript, FilePrecedenceAndModelLabel) {
  AgentHome home;
  const auto line = [](std::string_view words) {
    return nlohmann::json{{"type", "USER_INPUT"}, {"content", words}}.dump() + "\n";
  };
  EXPECT_EQ(agy_read_native_transcript("c1"), std::nullopt);
  const std::string logs = "/c1/.system_generated/logs/";
  // Files are added from the last choice to the first, so each read shows the new one taking over:
  // antigravity's transcript, then the full one under antigravity-cli, then the plain one beside
  // it.
  home.write(".gemini/antigravity/brain" + logs + "transcript.jsonl", line("old full"));
  EXPECT_EQ(agy_read_native_transcript("c1")->at(0).content, "old full");
  home.write(".gemini/antigravity-cli/brain" + logs + "transcript_full.jsonl", line("cli full"));
  EXPECT_EQ(agy_read_native_transcript("c1")->at(0).content, "cli full");
  const auto cli = home.write(".gemini/antigravity-cli/brain" + logs + "transcript.jsonl", line("cli"));
  EXPECT_EQ(agy_find_native_transcript_file("c1"), cli);
  const auto first = agy_read_native_transcript("c1")->at(0);
  EXPECT_EQ(first.content, "cli");
  // With no index entry for the conversation a default model name is used; the entry written next
  // replaces it.
  EXPECT_EQ(first.model, "gemini-3.8-flash");
  home.write(".config/tarnix/antigravity-sessions.json",
             R"({"c1":{"path":"/w","title":"t","updated_at":1,"model":"claude-sonnet-4-6"}})");
  EXPECT_EQ(agy_read_native_transcript("c1")->at(0).model, "claude-sonnet-4-6");
  // A file that is there but yields no message counts as no transcript, not as an empty one.
  home.write(".gemini/antigravity-cli/brain/c2/.system_generated/logs/transcript.jsonl", "{\"type\":\"OTHER\"}\n");
  EXPECT_EQ(agy_read_native_transcript("c2"), std::nullopt);
  EXPECT_EQ(agy_read_native_transcript("../c1"), std::nullopt);
}

}  // namespace
