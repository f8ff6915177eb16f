// Copilot's sessions of a folder from its store, a session read from its event file or the
// store's turns, its activity file, and the text time stamps of the agents' stores.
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

// Neither turns nor assistant_usage_events has a key, so a test may insert turns out of order and
// give one turn several usage rows.
const char* const SCHEMA =
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, summary TEXT, updated_at TEXT, cwd TEXT);"
    "CREATE TABLE turns (session_id TEXT, turn_index INTEGER, user_message TEXT, assistant_response TEXT, timestamp "
    "TEXT);"
    "CREATE TABLE assistant_usage_events (session_id TEXT, turn_index INTEGER, model TEXT, duration_ms INTEGER, "
    "input_tokens INTEGER, output_tokens INTEGER);";

// Builds the store afresh inside the test's home. The ASSERT macros need a void function and leave
// only this helper when they fail, so the calling test would go on with a broken store.
void make_store(const AgentHome& home, const std::string& rows) {
  const auto p = home.home() / ".copilot/session-store.db";
  fs::create_directories(p.parent_path());
  // An old store has to go first, as CREATE TABLE fails on a table that is already there.
  fs::remove(p);
  auto conn = db::Connection::open_shared(p);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec(std::string(SCHEMA) + rows));
}

// The summary is pasted in as an SQL expression, so a caller passes "NULL" or a text with its own
// quotes, such as "'<tag>'". The other values get their quotes here and must not hold a single
// quote themselves.
std::string session(std::string_view id, std::string_view cwd, std::string_view updated,
                    std::string_view summary = "'s'") {
  return fmt::format("INSERT INTO sessions VALUES ('{}', {}, '{}', '{}');", id, summary, updated, cwd);
}

// The order is kept, so comparing the ids checks the sorting as well as the choice of sessions.
std::vector<std::string> ids(const std::vector<CliSession>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// Each message is written to text and parsed again, so a comparison covers the serialised form but
// does not depend on the order of keys in an object.
nlohmann::json as_json(const std::vector<CliChatMessage>& messages) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& m : messages) j.push_back(nlohmann::json::parse(to_json_text(to_json(m))));
  return j;
}

TEST(CopilotSessions, WhichFoldersAPathLists) {
  AgentHome home;
  // The stamps set the expected order, newest first, and differ from the order of insertion. The
  // folders are near misses of each other: /a/bc begins with the text /a/b but is no child of it,
  // and in an SQL LIKE pattern the _ of /a_b would also match /axb, and the % of /a%b would match
  // both of those.
  make_store(home,
             session("ab", "/a/b", "2024-01-01T00:00:05Z") + session("abs", "/a/b/", "2024-01-01T00:00:04Z") +
                 session("abc", "/a/b/c", "2024-01-01T00:00:03Z") + session("bc", "/a/bc", "2024-01-01T00:00:02Z") +
                 session("under", "/a_b/x", "2024-01-01T00:00:01Z") + session("axb", "/axb/x", "2024-01-01T00:00:06Z") +
                 session("pct", "/a%b/x", "2024-01-01T00:00:07Z"));
  // An empty path and "/" list every session. Slashes at the end do not count on either side:
  // "/a/b//" finds the session stored as /a/b as well as the one stored as /a/b/.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"pct", "axb", "ab", "abs", "abc", "bc", "under"}},
      {"/", {"pct", "axb", "ab", "abs", "abc", "bc", "under"}},
      {"/a/b", {"ab", "abs", "abc"}},
      {"/a/b/", {"ab", "abs", "abc"}},
      {"/a/b//", {"ab", "abs", "abc"}},
      {"/a_b", {"under"}},
      {"/a%b", {"pct"}},
      {"/nowhere", {}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ids(list_copilot_sessions(path)), want) << "path " << path;
}

TEST(CopilotSessions, TitlesTimesAndModels) {
  AgentHome home;
  // No store exists yet, which gives an empty list and no failure.
  EXPECT_TRUE(list_copilot_sessions("/w").empty());
  // With a NULL summary the title comes from the turns: turn 0 is nothing but a context block, so
  // turn 1 gives "Fix the build" after trimming. The session "tagged" has nothing left in its
  // summary or its turn and takes the fixed title. The 120 characters of "long" are cut to 90 and
  // an ellipsis, and its model is that of turn 1, the latest usage row that names one.
  make_store(home, session("first-turn", "/w", "2024-03-01T10:00:00Z", "NULL") +
                       "INSERT INTO turns VALUES ('first-turn', 0, '<context>x</context>', 'a', NULL);"
                       "INSERT INTO turns VALUES ('first-turn', 1, '  Fix the build ', 'a', NULL);"
                       "INSERT INTO turns VALUES ('first-turn', 2, 'Later', 'a', NULL);" +
                       session("tagged", "/w", "2024-03-01T09:00:00Z", "'<tag>'") +
                       "INSERT INTO turns VALUES ('tagged', 0, '<only tags>', 'a', NULL);" +
                       session("long", "/w", "bad time", "'" + std::string(120, 'x') + "'") +
                       "INSERT INTO assistant_usage_events VALUES ('long', 0, 'gpt-5', 1, 1, 1);"
                       "INSERT INTO assistant_usage_events VALUES ('long', 1, 'claude-sonnet-4.5', 1, 1, 1);"
                       "INSERT INTO assistant_usage_events VALUES ('long', 2, NULL, 1, 1, 1);");
  // In the store's own order: a time stamp that is not one sorts as the text it is.
  const auto list = list_copilot_sessions("/w");
  nlohmann::json got = nlohmann::json::array();
  for (const auto& s : list) got.push_back(nlohmann::json::parse(to_json_text(to_json(s))));
  // "bad time" becomes 0.0 and yet stands first, because 'b' sorts after '2' when the newest text
  // comes first. The two real stamps are one hour apart, 1709287200 - 1709283600 = 3600. Braces
  // are doubled because the text goes through fmt::format.
  const auto want = nlohmann::json::parse(fmt::format(R"([
    {{"id":"long","title":"{}…","updated_at":0.0,"model":"claude-sonnet-4.5","agent":"copilot"}},
    {{"id":"first-turn","title":"Fix the build","updated_at":1709287200.0,"agent":"copilot"}},
    {{"id":"tagged","title":"Copilot session","updated_at":1709283600.0,"agent":"copilot"}}
  ])",
                                                      std::string(90, 'x')));
  EXPECT_EQ(got, want) << got.dump(1);
}

// Makes one line of an event file, line feed included, so that calls can be joined with +. The
// default stamp is 1709287200 in seconds.
std::string ev(std::string_view type, const nlohmann::json& data, std::string_view ts = "2024-03-01T10:00:00Z") {
  return nlohmann::json{{"type", type}, {"timestamp", ts}, {"data", data}}.dump() + "\n";
}

TEST(CopilotTranscript, EventsBecomeMessages) {
  AgentHome home;
  using nlohmann::json;
  // Results without a toolCallId go to the newest call still waiting: 42 reaches view, and "ok"
  // then reaches bash. The blank result between them leaves no trace, not even its success of
  // false. With ids, "edited" reaches edit although grep is newer, and the unknown id falls back
  // to grep, the one call still open. The second user message, the reasoning whose content is a
  // number, the "<hidden>" answer, the line that is not JSON and the unknown type add no message.
  const std::string events =
      ev("session.model_change", {{"newModel", " gpt-5 "}}) +
      ev("user.message",
         {{"content", ""},
          {"transformedContent",
           "<current_datetime>now</current_datetime>\n <system_prompt>be nice</system_prompt>\n Hello"}}) +
      ev("user.message", {{"content", "<reminder>"}, {"transformedContent", "x</system_prompt> shown?"}}) +
      ev("reasoning", {{"text", "thinking it over"}}) + ev("reasoning", {{"content", 5}, {"text", "not read"}}) +
      "not json\n\n" + ev("tool.execution_start", {{"toolName", "bash"}, {"arguments", {{"command", "ls"}}}}) +
      ev("tool.execution_start", {{"toolName", "view"}}) + ev("tool.execution_complete", {{"result", 42}}) +
      ev("tool.execution_complete", {{"result", "   "}, {"success", false}}) +
      ev("tool.execution_complete", {{"result", {{"content", "ok"}}}, {"model", "gpt-5-mini"}}) +
      ev("tool.execution_start", {{"toolName", "edit"}, {"toolCallId", "call-1"}}) +
      ev("tool.execution_start", {{"toolName", "grep"}, {"toolCallId", "call-2"}}) +
      ev("tool.execution_complete", {{"toolCallId", "call-1"}, {"result", {{"detailedContent", "edited"}}}}) +
      ev("tool.execution_complete", {{"toolCallId", "unknown"}, {"result", {{"other", 1}}}}) +
      ev("assistant.message",
         {{"model", "claude-x"}, {"reasoningText", " why "}, {"content", "Done."}, {"outputTokens", 12}},
         "2024-03-01T12:00:00+02:00") +
      ev("assistant.message", {{"content", "<hidden>"}}) + ev("something.else", {{"content", "x"}});
  home.write(".copilot/session-state/s1/events.jsonl", events);
  const auto got = as_json(read_copilot_transcript("s1"));
  // A message carries the model in force when its own event came. The completion that names
  // gpt-5-mini therefore changes edit and grep, which start later, but not bash, whose result it
  // brings. The stamp 12:00+02:00 is the same instant as 10:00Z, so all the times are equal. A
  // result object with neither content nor detailedContent is shown as its JSON text.
  const auto want = json::parse(R"([
    {"role":"user","content":"Hello","timestamp":1709287200.0,"model":"gpt-5"},
    {"role":"assistant","content":"thinking it over","timestamp":1709287200.0,"kind":"thinking","model":"gpt-5"},
    {"role":"assistant","content":"ls","timestamp":1709287200.0,"kind":"tool","tool":"run_command","success":true,"output":"ok","model":"gpt-5"},
    {"role":"assistant","content":"","timestamp":1709287200.0,"kind":"tool","tool":"read_file","success":true,"output":"42","model":"gpt-5"},
    {"role":"assistant","content":"","timestamp":1709287200.0,"kind":"tool","tool":"edit_file","success":true,"output":"edited","model":"gpt-5-mini"},
    {"role":"assistant","content":"","timestamp":1709287200.0,"kind":"tool","tool":"search_content","success":true,"output":"{\"other\":1}","model":"gpt-5-mini"},
    {"role":"assistant","content":"why","timestamp":1709287200.0,"kind":"thinking","model":"claude-x"},
    {"role":"assistant","content":"Done.","timestamp":1709287200.0,"kind":"assistant","model":"claude-x","stats":{"agent":"copilot","model":"claude-x","tokens_out":12}}
  ])");
  EXPECT_EQ(got, want) << got.dump(1);
}

TEST(CopilotTranscript, TheStoreWhenTheEventsShowNothing) {
  AgentHome home;
  // Turn 1 is inserted before turn 0, so the expected order can come only from turn_index. Turn 0
  // has two usage rows, which must be added up, and the row of session "other" must not be
  // counted.
  make_store(home,
             "INSERT INTO turns VALUES ('s2', 1, 'Second', '<skip>', '2024-03-01T10:00:02Z');"
             "INSERT INTO turns VALUES ('s2', 0, ' First ', ' Answer ', '2024-03-01T10:00:00Z');"
             "INSERT INTO turns VALUES ('s2', 2, 'Third', '', NULL);"
             "INSERT INTO assistant_usage_events VALUES ('s2', 0, 'gpt-5', 100, 3, 10);"
             "INSERT INTO assistant_usage_events VALUES ('s2', 0, NULL, 250, NULL, NULL);"
             "INSERT INTO assistant_usage_events VALUES ('other', 0, 'x', 1, 1, 1);");
  // Only unknown event types: the store answers.
  home.write(".copilot/session-state/s2/events.jsonl", ev("session.start", {{"x", 1}}) + ev("hook.run", {}));
  // Durations add up to 100 + 250 = 350, while the NULL tokens and the NULL model leave 3, 10 and
  // gpt-5 as they are. Turn 1, whose response is nothing but a tag, is absent with its question;
  // the empty response of turn 2 still leaves "Third", at time 0.0 for its NULL stamp.
  const auto want = nlohmann::json::parse(R"([
    {"role":"user","content":"First","timestamp":1709287200.0},
    {"role":"assistant","content":"Answer","timestamp":1709287200.0,"kind":"assistant","model":"gpt-5",
     "stats":{"agent":"copilot","model":"gpt-5","duration_ms":350,"gen_ms":350,"tokens_in":3,"tokens_out":10}},
    {"role":"user","content":"Third","timestamp":0.0}
  ])");
  EXPECT_EQ(as_json(read_copilot_transcript("s2")), want);
  // With the folder gone there is no event file at all, and the answer must be the same as for a
  // file that shows nothing.
  fs::remove_all(home.home() / ".copilot/session-state/s2");
  EXPECT_EQ(as_json(read_copilot_transcript("s2")), want);
  EXPECT_TRUE(read_copilot_transcript("../s2").empty());
  EXPECT_TRUE(read_copilot_transcript("nobody").empty());
}

// The files are added from the least to the most preferred: workspace.yaml, session.db,
// events.jsonl. Each lookup thus has to pass over the file found before it.
TEST(CopilotFiles, TheActivityFileOfASession) {
  AgentHome home;
  const std::string dir = ".copilot/session-state/s3/";
  EXPECT_EQ(find_copilot_session_file("s3"), std::nullopt);
  const auto yaml = home.write(dir + "workspace.yaml", "cwd: /w\n");
  EXPECT_EQ(find_copilot_session_file("s3"), yaml);
  const auto db_file = home.write(dir + "session.db", "");
  EXPECT_EQ(find_copilot_session_file("s3"), db_file);
  fs::create_directories(home.home() / dir / "events.jsonl");  // a folder is not the file
  EXPECT_EQ(find_copilot_session_file("s3"), db_file);
  // The folder has to go before a file can be written under the same name.
  fs::remove(home.home() / dir / "events.jsonl");
  const auto events = home.write(dir + "events.jsonl", "");
  EXPECT_EQ(find_copilot_session_file("s3"), events);
  // This is where "../x" would lead from session-state. Since the file exists, the lookup below
  // finds nothing because the id is refused, not because the file is missing.
  home.write(".copilot/x/events.jsonl", "");
  EXPECT_EQ(find_copilot_session_file("../x"), std::nullopt);
  EXPECT_EQ(find_copilot_session_file(""), std::nullopt);
}

TEST(Timestamps, TextStampsToSeconds) {
  // A stamp needs a date and a time with seconds; without a zone it is read as UTC. An offset is
  // taken away to reach UTC: 05:30 at -04:30 is 10:00. Days and minutes past their end run on, so
  // 31 February 2023 is 3 March and 10:75 is 11:15, but month 13 is refused. The first second of
  // 1970 is accepted, the one before it and the year 2101 are not.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"2024-03-01T10:00:00Z", 1709287200},
      {"2024-03-01T12:00:00+02:00", 1709287200},
      {"2024-03-01T05:30:00-04:30", 1709287200},
      {"  2024-03-01 10:00:00.5  ", 1709287200.5},
      {"2024-03-01T10:00:00", 1709287200},
      {"1970-01-01T00:00:00Z", 0},
      {"2023-11-14T22:13:20.25Z", 1700000000.25},
      {"  2023-11-14T21:13:20-01:00 ", 1700000000},
      {"2024-01-01T00:00", std::nullopt},
      {"2023-02-31T00:00:00Z", 1677801600},  // the day is not checked against the month
      {"2024-03-01T10:75:00Z", 1709291700},  // nor the minute
      {"+2024-03-01T10:00:00Z", 1709287200},
      {"2024-03-01", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2101-01-01T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-01T10:00Z", std::nullopt},
      {"2024-03-01T10:00:00+0x:00", std::nullopt},
      {"2024-03-xT10:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_timestamp_secs(text), want) << "'" << text << "'";
}

TEST(Timestamps, EpochMillisecondsOfAClock) {
  using namespace std::chrono;
  // The clock is handed in as a function, which makes the result exact. A time before 1970 is
  // raised to 0, and with no argument the real clock is read, so only a lower bound can be
  // checked.
  EXPECT_EQ(epoch_ms([] { return system_clock::time_point(milliseconds(1'700'000'000'123)); }), 1'700'000'000'123);
  EXPECT_EQ(epoch_ms([] { return system_clock::time_point(milliseconds(-5)); }), 0);
  EXPECT_GT(epoch_ms(), 1'700'000'000'000);
}

}  // namespace
