// The commands around a turn through the dispatcher, in a HOME of the test's own: OpenCode's live
// tool poll during a turn of the stand-in agent, compaction against the stand-in's HTTP server,
// finished-turn checks on real files and stores, pasted pictures, and the launcher.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "bridge/bridge_fixture.h"
#include "commands/cli_sessions_cmd.h"
#include "db/db.h"
#include "platform/clipboard/clipboard.h"
#include "platform/png/png.h"
#include "support/agent_home.h"
#include "support/poll_until.h"
#include "support/proc.h"

// Each test prepares a home, a store or a script on disk, runs one command or engine function, and
// then checks the reply, the events on the bridge's sink and what is left among files and
// processes. The Runs fixture builds these surroundings, and Compaction and Launcher derive from
// it to add short server limits or a shell script as the agent. Limits, store rows and the
// scenario have to be in place before the call that reads them. The tests that call the engine
// directly fill its shared poll state by hand, which lets them pick states that are hard to reach
// through a whole turn.
extern char** environ;

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace cmd = commands::cli_sessions;
namespace engine = velkor::cli_sessions;
using test::AgentHome;
using test::ScopedEnv;

// A file that does not exist gives an empty vector, because the stream fails to open and the loop
// never runs. Blank lines are skipped; a line that is not valid JSON throws and fails the test.
std::vector<Json> json_lines(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

// The ASSERT macros return from this helper only: a failure is recorded, but the calling test goes
// on. The parent folder is made first because SQLite does not create missing folders.
void run_sql(const fs::path& store, const std::string& sql) {
  fs::create_directories(store.parent_path());
  auto conn = db::Connection::open_shared(store);
  ASSERT_TRUE(conn) << conn.error();
  auto r = conn->exec(sql);
  ASSERT_TRUE(r) << r.error() << "\n" << sql;
}

// IF NOT EXISTS lets the schema run again on a store that already has its tables. The tests insert
// by position, without column names, so a change of the column order here has to be carried into
// every INSERT that relies on it.
const char* kOpencodeSchema =
    "CREATE TABLE IF NOT EXISTS part (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
    "CREATE TABLE IF NOT EXISTS message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
    "CREATE TABLE IF NOT EXISTS session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, "
    "time_created INTEGER, data TEXT);";

class Runs : public ::testing::Test {
 protected:
  // Runs after the members below are built, so the folders' paths and the environment are already
  // set when the commands are registered.
  Runs() {
    cmd::register_commands(bridge.table);
    // The test keeps its own pointer to the state it hands over, which is how Launcher::tracked
    // can look into the same map the commands use.
    bridge.shared->states.manage(agents);
    fs::create_directories(bin);
    fs::create_symlink(VELKOR_FAKE_AGENT, bin / "opencode");
    fs::create_directories(work);
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
  }
  // The limits are set through a free function and so outlive the fixture. Without this reset, the
  // short pauses of one test would carry over into the next one in the same process.
  ~Runs() override { cmd::set_run_limits({}); }

  fs::path store() const { return home.home() / ".local/share/opencode/opencode.db"; }
  void scenario(const std::string& text) { test::write_file(scenario_file, text); }

  // The turn's events, each as op, partId, kind and the values that are not null.
  std::vector<std::string> events(std::string_view request_id) const {
    // Builds lines such as: start p1 tool delta="ls" tool="run_command". Values are written with
    // dump(), so strings keep their JSON quotes while true and false have none; the expectations
    // below depend on that.
    std::vector<std::string> out;
    for (const auto& r : bridge.sink->events("cli-continue-step")) {
      const auto& p = r.payload;
      // The sink holds the events of all turns of the test, so those of other requests are dropped
      // here.
      if (p["requestId"] != request_id) continue;
      std::string s = p["op"].get<std::string>();
      // A null part id becomes a dash, which is why the end of a whole turn reads "done -".
      s += " " + (p["partId"].is_null() ? std::string("-") : p["partId"].get<std::string>());
      if (!p["kind"].get<std::string>().empty()) s += " " + p["kind"].get<std::string>();
      // The keys are taken in this fixed order, whatever the order in the payload, so that one
      // string comparison can cover several values at once.
      for (const char* key : {"delta", "tool", "success", "output"}) {
        if (!p[key].is_null()) s += std::string(" ") + key + "=" + p[key].dump();
      }
      out.push_back(s);
    }
    return out;
  }

  // The order of these members matters: bin and work are built from home, runtime and the two log
  // paths from tmp, and the environment entries from those paths. Members are destroyed in
  // reverse, so the environment entries go before the folders they point to.
  AgentHome home;
  test::TempDir tmp;
  test::BridgeFixture bridge;
  std::shared_ptr<cmd::AgentState> agents = std::make_shared<cmd::AgentState>();
  fs::path bin = home.home() / ".local/bin";
  fs::path work = home.home() / "work";
  fs::path runtime = tmp.path() / "run";
  fs::path scenario_file = tmp.path() / "scenario";
  fs::path serve_log = tmp.path() / "serve.log";
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  ScopedEnv scenario_{"FAKE_SCENARIO", scenario_file.c_str()};
  ScopedEnv serve_log_{"FAKE_SERVE_LOG", serve_log.c_str()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", runtime.c_str()};
};

// ---- The live poll ---------------------------------------------------------------------------

// A part row's data of a tool call.
std::string tool_part(const std::string& tool, const std::string& status, const std::string& input_cmd) {
  // Only a finished call has an output: "completed" with the command "pwd" gets "out of pwd",
  // while "running" gets no output key at all.
  Json state = {{"status", status}, {"input", {{"command", input_cmd}}}};
  if (status == "completed" || status == "error") state["output"] = "out of " + input_cmd;
  return Json{{"type", "tool"}, {"tool", tool}, {"state", state}}.dump();
}
// Wraps a text as an SQL string literal and doubles each single quote inside it, so it's becomes
// 'it''s'. JSON's double quotes need no change within such a literal.
std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Walks the poll through the states of a tool call while the agent is still running. The agent
// prints a single line at the start, so whatever follows in the events comes from the store.
TEST_F(Runs, PollStreamsTheStoresToolsAndEndsTheTurnWhenTheSessionGoesIdle) {
  cmd::RunLimits limits;
  limits.poll.session_pause = 10ms;
  limits.poll.round_pause = 20ms;
  // The output stays quiet for much longer than 400 ms during the scenario. What holds the turn
  // open is that its newest row is not an idle row of this turn until the very end.
  limits.poll.quiet_ms = 400;
  cmd::set_run_limits(limits);
  // Rows of an earlier turn: never emitted, although the cursor reads the last 40 rows again.
  run_sql(store(), std::string(kOpencodeSchema) + "INSERT INTO part VALUES ('old', 'ses_live', 1000, " +
                       q(tool_part("bash", "completed", "old")) +
                       ");"
                       "INSERT INTO session_message VALUES ('m_old', 'ses_live', 'idle', 1, 1000, '{}');");
  // A message whose time has no "completed", so it is unfinished: its tool may be shown live, but
  // the message is not yet ready for the replay at the end.
  const std::string v2_running = Json{{"time", {{"created", 1}}},
                                      {"content",
                                       {{{"type", "tool"},
                                         {"id", "v2t"},
                                         {"name", "read"},
                                         {"state", {{"status", "running"}, {"input", {{"filePath", "/a"}}}}}}}}}
                                     .dump();
  // The same message once finished, with two content entries. The tool keeps the id v2t, which
  // ties its end to the start already sent, and the text is new.
  const std::string v2_done =
      Json{{"time", {{"created", 1}, {"completed", 2}}},
           {"content",
            {{{"type", "text"}, {"text", "All done."}},
             {{"type", "tool"},
              {"id", "v2t"},
              {"name", "read"},
              {"state", {{"status", "completed"}, {"input", {{"filePath", "/a"}}}, {"output", "A"}}}}}}}
          .dump();
  // The id v2late is used again below as the id of a part row, so both passes of the poll meet the
  // same call.
  const std::string v2_late = Json{{"content",
                                    {{{"type", "tool"},
                                      {"id", "v2late"},
                                      {"name", "bash"},
                                      {"state", {{"status", "running"}, {"input", {{"command", "late"}}}}}}}}}
                                  .dump();
  scenario(
      "{\"type\":\"step_start\",\"sessionID\":\"ses_live\"}\n"
      // A running call, then its detail changes, then it fails.
      "@sql INSERT INTO part VALUES ('p1', 'ses_live', now_ms(), " +
      q(tool_part("bash", "running", "ls")) +
      ");\n"
      "@sleep 0.3\n"
      "@sql UPDATE part SET data = " +
      q(tool_part("bash", "running", "ls -la")) +
      " WHERE id = 'p1';\n"
      "@sleep 0.3\n"
      "@sql UPDATE part SET data = " +
      q(tool_part("bash", "error", "ls -la")) +
      " WHERE id = 'p1';\n"
      // A call already done at first sight.
      "@sql INSERT INTO part VALUES ('p2', 'ses_live', now_ms(), " +
      q(tool_part("bash", "completed", "pwd")) +
      ");\n"
      "@sleep 0.3\n"
      // A second-generation call, running, then finished in a complete message; a user row.
      "@sql INSERT INTO session_message VALUES ('m1', 'ses_live', 'assistant', 2, now_ms(), " +
      q(v2_running) +
      ");\n"
      "@sleep 0.3\n"
      "@sql UPDATE session_message SET data = " +
      q(v2_done) +
      " WHERE id = 'm1';\n"
      "@sql INSERT INTO session_message VALUES ('m2', 'ses_live', 'user', 3, now_ms(), "
      "'{\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}');\n"
      "@sql INSERT INTO session_message VALUES ('m3', 'ses_live', 'compaction', 4, now_ms(), '{}');\n"
      "@sleep 0.3\n"
      // Idle during the turn: once the output has been quiet long enough the poll ends the turn.
      // A call the message pass found first is started again when its part row comes.
      "@sql INSERT INTO session_message VALUES ('m5', 'ses_live', 'assistant', 5, now_ms(), " +
      q(v2_late) +
      ");\n"
      "@sleep 0.3\n"
      "@sql INSERT INTO part VALUES ('v2late', 'ses_live', now_ms(), " +
      q(tool_part("bash", "running", "late")) +
      ");\n"
      "@sleep 0.3\n"
      "@sql INSERT INTO session_message VALUES ('m4', 'ses_live', 'idle', 6, now_ms(), '{}');\n"
      "@spawn sleep 317.25\n"
      "@sleep 300\n");
  // The call blocks until the turn ends, so it runs on another thread and the wait below can have
  // a bound. Capturing by reference holds even if an ASSERT returns early, since the future of
  // std::async waits for its task when it is destroyed.
  auto reply = std::async(std::launch::async, [&] {
    return bridge.call("cli_continue_session",
                       {{"requestId", "live"}, {"agent", "opencode"}, {"path", work.string()}, {"message", "go"}});
  });
  ASSERT_EQ(reply.wait_for(test::kEventBound), std::future_status::ready) << "the poll did not end the turn";
  auto r = reply.get();
  ASSERT_TRUE(r) << r.error();

  const auto ev = events("live");
  auto has = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) != ev.end(); };
  // Counts by prefix, because a start line goes on with values that do not matter to the count.
  auto count = [&](const std::string& prefix) {
    return std::count_if(ev.begin(), ev.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  // All events in one text, printed with each failed expectation so that the actual sequence can
  // be seen.
  std::string all;
  for (const auto& e : ev) all += e + "\n";
  EXPECT_TRUE(has("start p1 tool delta=\"ls\" tool=\"run_command\"")) << all;
  EXPECT_TRUE(has("start p1 tool delta=\"ls -la\" tool=\"run_command\"")) << all;
  // The end of the failed call carries its detail once more, while the end of p2 below has only
  // the success flag and the output.
  EXPECT_TRUE(has("end p1 tool delta=\"ls -la\" success=false output=\"out of ls -la\"")) << all;
  EXPECT_TRUE(has("start p2 tool delta=\"pwd\" tool=\"run_command\"")) << all;
  EXPECT_TRUE(has("end p2 tool success=true output=\"out of pwd\"")) << all;
  EXPECT_EQ(count("start old"), 0) << all;
  // The tool was seen running and later done, and the replay reads its message again. The live id
  // must still have one start and one end, since the replayed steps go under ids of their own that
  // begin with v2:m1:.
  EXPECT_EQ(count("start v2t tool"), 1) << all;
  EXPECT_EQ(count("end v2t tool"), 1) << all;
  // One start comes from the message pass and one from the part pass, both with the detail "late".
  EXPECT_EQ(count("start v2late tool delta=\"late\""), 2) << all;
  // Still open when the poll ended: closed as done.
  EXPECT_TRUE(has("end v2late tool success=true")) << all;
  // The replayed tail: the finished answer's text and tool, once each; no user or compaction row.
  EXPECT_EQ(count("start v2:m1:"), 2) << all;
  EXPECT_EQ(count("start v2:m2:"), 0) << all;
  EXPECT_EQ(count("start v2:m3:"), 0) << all;
  // The reply has to hold the replayed steps too, not just the events. Steps without an id are
  // passed over because not every step has one.
  int tail_steps = 0;
  for (const auto& s : *r) {
    if (s.contains("id") && s["id"].get<std::string>().starts_with("v2:m1:")) ++tail_steps;
  }
  EXPECT_EQ(tail_steps, 2) << r->dump();
  EXPECT_TRUE(has("done -")) << all;

  // The poll's KILL reached the whole group, the helper the agent started included.
  for (const auto& p : test::all_proc_stats()) {
    // The arguments are joined with a space after each, the last included, hence the trailing
    // space. The odd duration of 317.25 s makes this helper easy to tell from any other sleep on
    // the machine.
    if (test::command_line(p.pid) == "sleep 317.25 ") {
      // A zombie is accepted: the helper has been killed then and only waits for its parent to
      // collect it. Any other state means that the signal missed it.
      EXPECT_EQ(p.state, 'Z') << "a helper of the turn still runs";
    }
  }
}

// With an empty request id there is nobody to address events to, so the sink stays empty while the
// reply still gets the text from the store.
TEST_F(Runs, PollWithoutARequestIdSendsNothingButStillEndsAndKeepsTheTail) {
  cmd::RunLimits limits;
  limits.poll.session_pause = 10ms;
  limits.poll.round_pause = 20ms;
  limits.poll.quiet_ms = 300;
  cmd::set_run_limits(limits);
  run_sql(store(), kOpencodeSchema);
  // A finished message with a single text entry, so the replay adds exactly one step.
  const std::string done =
      Json{{"time", {{"created", 1}, {"completed", 2}}}, {"content", {{{"type", "text"}, {"text", "From the store."}}}}}
          .dump();
  scenario(
      "{\"type\":\"step_start\",\"sessionID\":\"ses_quiet\"}\n"
      "@sql INSERT INTO session_message VALUES ('a1', 'ses_quiet', 'assistant', 1, now_ms(), " +
      q(done) +
      ");\n"
      "@sql INSERT INTO session_message VALUES ('a2', 'ses_quiet', 'idle', 2, now_ms(), '{}');\n"
      "@sleep 300\n");
  auto reply = std::async(std::launch::async, [&] {
    return bridge.call("cli_continue_session",
                       {{"requestId", ""}, {"agent", "opencode"}, {"path", work.string()}, {"message", "go"}});
  });
  ASSERT_EQ(reply.wait_for(test::kEventBound), std::future_status::ready);
  auto r = reply.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(bridge.sink->events("cli-continue-step").empty());
  ASSERT_FALSE(r->empty());
  EXPECT_EQ(r->back()["content"], "From the store.") << r->dump();
  // The id is made of the prefix, the row's id and a number, which is 0 for the first entry of the
  // content.
  EXPECT_EQ(r->back()["id"], "v2:a1:0");
}

// The idle row has time 1000, long before the turn starts, although its sequence number makes it
// the session's newest row. If the poll went by the sequence alone, it would end the turn during
// the sleep and the text "went on" would never be printed.
TEST_F(Runs, AnIdleRowOlderThanTheTurnDoesNotEndIt) {
  cmd::RunLimits limits;
  limits.poll.session_pause = 10ms;
  limits.poll.round_pause = 20ms;
  // The scenario sleeps for 1 s, ten times this bound, so an unwanted stop has ample time to show.
  limits.poll.quiet_ms = 100;
  cmd::set_run_limits(limits);
  run_sql(store(), std::string(kOpencodeSchema) +
                       "INSERT INTO session_message VALUES ('i0', 'ses_old', 'idle', 9, 1000, '{}');");
  // Quiet for far longer than the bound, then the agent answers and ends by itself.
  scenario(
      "{\"type\":\"step_start\",\"sessionID\":\"ses_old\"}\n@sleep 1\n"
      "{\"type\":\"text\",\"sessionID\":\"ses_old\",\"part\":{\"type\":\"text\",\"text\":\"went on\"}}\n");
  auto r = bridge.call("cli_continue_session",
                       {{"requestId", "old"}, {"agent", "opencode"}, {"path", work.string()}, {"message", "go"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->dump().find("went on"), std::string::npos) << r->dump();
}

// The poll ends a turn as its stop does: a group whose leader the run has reaped may belong to
// another process by now and is never signalled. The stand-in for such a group is a sleep in a
// group of its own; unparsable part rows (NULL data) are passed over on the way.
TEST_F(Runs, PollStopsOnlyAGroupWhoseLeaderIsNotReaped) {
  // All rows are dated 9000000000000 ms, far past the start of 1 set below, so they count as rows
  // of this turn. The idle row is there from the beginning, so the poll can end on its own.
  run_sql(store(), std::string(kOpencodeSchema) +
                       "INSERT INTO part VALUES ('n1', 'ses_r', 9000000000000, NULL);"
                       "INSERT INTO part VALUES ('n2', 'ses_r', 9000000000000, " +
                       q(tool_part("bash", "completed", "after null")) +
                       ");"
                       "INSERT INTO session_message VALUES ('i', 'ses_r', 'idle', 1, 9000000000000, '{}');");
  // The two rounds differ only in the reaped flag. The second is the control: it shows that the
  // same setup does send the signal when the leader has not been collected.
  for (bool reaped : {true, false}) {
    pid_t group = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With this flag and group 0, the child leads a new group whose id equals its process id.
    // Otherwise it would sit in the test's own group, and a signal to that group would hit the
    // test program as well.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"sleep", "300", nullptr};
    // posix_spawnp takes pointers to non-const characters although it does not change the strings,
    // hence the cast.
    ASSERT_EQ(::posix_spawnp(&group, "sleep", nullptr, &attr, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attr);

    engine::PollShared shared;
    shared.session = "ses_r";
    shared.start_ms = 1;
    // A last output at time 0 means the quiet bound has long passed, so the idle row is enough to
    // end the poll.
    shared.last_output_ms.store(0);
    shared.run = std::make_shared<engine::CliRun>();
    shared.run->pid = group;
    shared.run->reaped = reaped;
    engine::PollLimits limits;
    limits.round_pause = 10ms;
    // Called on this thread, it returns once the idle row has ended the turn. There is no sink and
    // no request id, so the results are read from the shared state.
    engine::opencode_live_tool_poll(nullptr, "", shared, limits);
    EXPECT_TRUE(shared.done.load());
    {
      std::lock_guard lock(shared.seen->mu);
      // Only n2 is noted as seen. The row n1 with NULL data neither enters the set nor keeps the
      // poll from reading the row behind it.
      EXPECT_EQ(shared.seen->ids, (std::unordered_set<std::string>{"n2"}));
    }
    int status = 0;
    if (reaped) {
      // Gives a stray signal time to take effect. After that, a result of 0 from waitpid with
      // WNOHANG means that the child exists and has not ended.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(::waitpid(group, &status, WNOHANG), 0) << "a reaped run's id was signalled";
      ::kill(group, SIGKILL);
      ::waitpid(group, &status, 0);
    } else {
      // Waits without a bound: if the poll had sent no signal, this would return only when the
      // sleep ends after 300 s. The status then has to show a death by SIGKILL and not a normal
      // exit.
      ASSERT_EQ(::waitpid(group, &status, 0), group);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
  }
}

// One round over a store of each generation and over both: the part pass reads the first, the
// message pass and the tail the second; a store without `session_message` never ends the turn.
TEST_F(Runs, OneRoundOverEachStoreGeneration) {
  // Plain CREATE TABLE, without IF NOT EXISTS, because each case starts from a store that has been
  // removed.
  const std::string part_rows =
      "CREATE TABLE part (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
      "INSERT INTO part VALUES ('g1', 'ses_g', 9000000000000, " +
      q(tool_part("bash", "completed", "one")) + ");";
  // The assistant message has a completed time and one tool, so it counts twice: g2 is seen by the
  // message pass, and the same entry gives one step of the tail.
  const std::string message_rows =
      "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, time_created "
      "INTEGER, data TEXT);"
      "INSERT INTO session_message VALUES ('s1', 'ses_g', 'assistant', 1, 9000000000000, " +
      q(R"({"time":{"completed":3},"content":[{"type":"tool","id":"g2","name":"read","state":{"status":"completed","input":{"filePath":"/b"}}}]})") +
      ");"
      "INSERT INTO session_message VALUES ('s2', 'ses_g', 'idle', 2, 9000000000000, '{}');";
  struct Case {
    std::string name;
    std::string sql;
    std::unordered_set<std::string> seen;
    std::size_t tail;
  };
  // The two passes add up: with both tables present, the set holds g1 and g2, while the tail still
  // has one step, since part rows add nothing to it.
  const std::vector<Case> cases = {
      {"first generation", part_rows, {"g1"}, 0},
      {"second generation", message_rows, {"g2"}, 1},
      {"both", part_rows + message_rows, {"g1", "g2"}, 1},
  };
  for (const auto& c : cases) {
    // Without this, the tables of the case before would still exist, the CREATE TABLE of the third
    // case would fail, and old rows would mix with new ones.
    fs::remove(store());
    run_sql(store(), c.sql);
    engine::PollShared shared;
    shared.session = "ses_g";
    shared.start_ms = 1;
    shared.last_output_ms.store(0);
    engine::PollLimits limits;
    limits.round_pause = 10ms;
    // Without a stop of its own the poll would wait for the turn: the turn is "done" after one
    // more round.
    std::thread turn_end([&] {
      // 200 ms is about twenty round pauses of 10 ms, enough for the rows to be read before the
      // turn is declared done.
      std::this_thread::sleep_for(200ms);
      shared.done.store(true);
    });
    engine::opencode_live_tool_poll(nullptr, "", shared, limits);
    // The thread refers to the local shared state, so it must have ended before that state goes
    // out of scope at the end of this case.
    turn_end.join();
    std::lock_guard lock(shared.seen->mu);
    EXPECT_EQ(shared.seen->ids, c.seen) << c.name;
    EXPECT_EQ(shared.tail.size(), c.tail) << c.name;
  }
}

// ---- Row readers -----------------------------------------------------------------------------

TEST(StoreRows, ReadersSkipRowsOfTheWrongTypes) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(kOpencodeSchema));
  // A finished answer with text only: it can appear in the tail but adds nothing to the list of
  // tools.
  const std::string done = R"({"time":{"completed":5},"content":[{"type":"text","text":"t"}]})";
  ASSERT_TRUE(
      conn->exec("INSERT INTO session_message VALUES ('r1', 's', 'assistant', 1, 100, "
                 "'{\"content\":[{\"type\":\"tool\",\"id\":\"a\",\"name\":\"bash\"}]}');"
                 "INSERT INTO session_message VALUES ('r2', 's', 'assistant', 2, 100, NULL);"
                 "INSERT INTO session_message VALUES ('r3', 's', 'assistant', 3, 100, "
                 "'{\"content\":[{\"type\":\"tool\",\"id\":\"c\",\"name\":\"bash\"}]}');"
                 "INSERT INTO session_message VALUES ('r4', 's', 7, 4, 100, '" +
                 done +
                 "');"
                 "INSERT INTO session_message VALUES ('r5', 's', 'assistant', 5, 100, '" +
                 done + "');"));
  // Three assistant rows, the middle one without data: the first and third, oldest first.
  auto tools = engine::opencode_live_v2_tools_in(*conn, "s", 0);
  // r5 is an assistant row as well but holds no tool, so the two tools come from r1 and r3. The
  // row with NULL data between them does not stop the reading.
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].id, "a");
  EXPECT_EQ(tools[1].id, "c");
  // An integer in `type` spoils that row only; an unfinished answer waits.
  auto tail = engine::opencode_store_tail_in(*conn, "s", 0);
  // r1 and r3 have no completed time and stay out of the tail, which leaves r5 alone.
  ASSERT_EQ(tail.rows.size(), 1u);
  EXPECT_EQ(tail.rows[0].id, "r5");
  // The value is present and false: the session has rows, but the newest one is an answer and not
  // an idle row.
  EXPECT_EQ(tail.idle, std::optional<bool>(false));
  // Nothing at or after the start: empty.
  EXPECT_TRUE(engine::opencode_live_v2_tools_in(*conn, "s", 101).empty());
  // A session without rows gives an empty result, not an error.
  EXPECT_TRUE(engine::opencode_store_tail_in(*conn, "nobody", 0).rows.empty());
}

// Checks how one part becomes a label, a detail line and an outcome. An outcome without a value
// means that the call has not finished.
TEST(StoreRows, ToolFromPart) {
  struct Case {
    std::string part;
    std::string label, detail;
    std::optional<bool> success;
  };
  // The tool's name may be under "tool" or "name", and one that is not a string falls back to the
  // label "tool". The detail is the command if the input has one; a failed call with an empty
  // input shows "failed" instead.
  const std::vector<Case> cases = {
      {R"({"tool":"bash","state":{"status":"completed","input":{"command":"ls"}}})", "run_command", "ls", true},
      // Without an input the line is the status word.
      {R"({"tool":7,"state":{"status":"running"}})", "tool", "running", std::nullopt},
      {R"({"name":"bash","state":{"status":"error","input":{}}})", "run_command", "failed", false},
      // An ask keeps its input whole, keys in order.
      {R"({"tool":"question","state":{"input":{"b":1,"a":2}}})", "ask_user", R"({"a":2,"b":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Parsing already sorts the keys, since the JSON library keeps objects in an ordered map. That
    // is how {"b":1,"a":2} comes back as {"a":2,"b":1}.
    auto p = engine::live_tool_from_part(Json::parse(c.part));
    EXPECT_EQ(p.label, c.label) << c.part;
    EXPECT_EQ(p.detail, c.detail) << c.part;
    EXPECT_EQ(p.success, c.success) << c.part;
  }
}

// ---- Compaction ------------------------------------------------------------------------------

class Compaction : public Runs {
 protected:
  Compaction() {
    cmd::RunLimits limits;
    limits.compact_ready_tries = 20;
    limits.compact_ready_pause = 100ms;
    limits.compact_checkpoint_tries = 5;
    limits.compact_checkpoint_pause = 50ms;
    cmd::set_run_limits(limits);
    // The session's user row carries the provider and model the summarize request has to repeat.
    // In this table the model's name is under "id", while the older `message` table has it under
    // "modelID".
    run_sql(store(), std::string(kOpencodeSchema) +
                         "INSERT INTO session_message VALUES ('u1', 'ses_c', 'user', 1, 10, "
                         "'{\"model\":{\"providerID\":\"prov\",\"id\":\"mod-1\"}}');");
  }
  Result<Json> compact(const std::string& agent, const std::string& path, const std::string& id,
                       const char* mode = "ok") {
    // The mode is in the environment just for this call: the server started by it inherits the
    // value, and the entry ends with the function.
    ScopedEnv m("FAKE_SERVE_MODE", mode);
    return bridge.call("cli_compact_session", {{"agent", agent}, {"path", path}, {"sessionId", id}});
  }
  // Every server that logged a request is gone, its whole group with it.
  void expect_servers_gone() {
    // The log is the only source of process ids here, so a server that ended before it logged a
    // request is not looked at.
    for (const auto& line : json_lines(serve_log)) {
      EXPECT_TRUE(test::live_group_members(line["pgid"].get<int>()).empty()) << line.dump();
      // A zombie would still have an entry in /proc, so a missing entry shows that the server was
      // not just killed but collected too.
      auto st = test::proc_stat(line["pid"].get<int>());
      EXPECT_FALSE(st) << "server not reaped";
    }
  }
};

TEST_F(Compaction, AsksTheServerWithTheSessionsModelAndStopsIt) {
  // The space in the folder's name makes the query differ from the raw path, which shows that the
  // path is encoded before it goes into the URL.
  const std::string folder = work.string() + "/a b";
  fs::create_directories(folder);
  auto r = compact("OpenCode", folder, "ses_c");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
  const auto log = json_lines(serve_log);
  // At least two, not exactly two: the question whether the server is ready may be repeated before
  // the summarize request goes out.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front()["method"], "GET");
  EXPECT_EQ(log.front()["path"], "/session");
  EXPECT_EQ(log.back()["method"], "POST");
  EXPECT_EQ(log.back()["path"], "/session/ses_c/summarize?directory=" + text::percent_encode(folder));
  // Compared as exact text, with the keys in alphabetical order as the JSON library writes them.
  EXPECT_EQ(log.back()["body"], R"({"auto":false,"modelID":"mod-1","providerID":"prov"})");
  expect_servers_gone();
  // An empty folder: no query.
  ASSERT_TRUE(compact("opencode", "", "ses_c"));
  // The log grows with each call, so the last line belongs to this second request.
  EXPECT_EQ(json_lines(serve_log).back()["path"], "/session/ses_c/summarize");
}

TEST_F(Compaction, FailuresNameTheirStepAndStillStopTheServer) {
  struct Case {
    const char* mode;
    std::string session;
    std::string error;
  };
  // A user row without a model, so the step that looks for the session's model finds nothing
  // although the session exists.
  run_sql(store(), "INSERT INTO session_message VALUES ('u2', 'ses_nomodel', 'user', 1, 10, '{}');");
  // Each mode makes one step fail, and each message names that step. For a refused request, the
  // message has the status and exactly 300 characters of the answer.
  const std::vector<Case> cases = {
      {"fail500", "ses_c", "Summarize failed (500 Internal Server Error): " + std::string(300, 'x')},
      {"probe404", "ses_c", "opencode server did not become ready"},
      {"exit", "ses_c", "opencode server exited during startup"},
      {"ok", "ses_nomodel", "Could not resolve the session model"},
      {"nocheckpoint", "ses_c", "Timed out waiting for the compaction checkpoint"},
  };
  for (const auto& c : cases) {
    auto r = compact("opencode", work.string(), c.session, c.mode);
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error(), c.error) << c.mode;
  }
  // No answer at all: the client's own reason.
  auto dropped = compact("opencode", work.string(), "ses_c", "drop");
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("Summarize request failed: ")) << dropped.error();
  expect_servers_gone();
}

TEST_F(Compaction, RefusedBeforeAnyServerStarts) {
  // The second case without an id shows the order of the checks: claude with an empty id is told
  // that there is no session, not that it has no compaction. An id of blanks counts as empty. The
  // ids ".", ".." and "a/b" are refused because the id becomes one segment of the request's path,
  // and these would change which path is meant.
  const std::vector<std::array<std::string, 3>> cases = {
      {"build", "ses_c", "build has no native compaction"},
      {"claude", "ses_c", "claude has no native compaction"},
      {"opencode", "  ", "No session to compact"},
      {"claude", "", "No session to compact"},
      {"opencode", "..", "Invalid session id"},
      {"opencode", ".", "Invalid session id"},
      {"opencode", "a/b", "Invalid session id"},
  };
  for (const auto& [agent, id, error] : cases) {
    auto r = compact(agent, work.string(), id);
    ASSERT_FALSE(r) << agent << " " << id;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_FALSE(fs::exists(serve_log));
}

TEST_F(Compaction, CountsCheckpointsOfBothGenerations) {
  // c1 counts by the mode in its data and c3 by its row type, while c2 has another mode. That
  // makes 1 + 1 = 2 over both tables.
  run_sql(store(),
          "INSERT INTO message VALUES ('c1', 'ses_n', 1, '{\"mode\":\"compaction\"}');"
          "INSERT INTO message VALUES ('c2', 'ses_n', 2, '{\"mode\":\"build\"}');"
          "INSERT INTO session_message VALUES ('c3', 'ses_n', 'compaction', 3, 3, '{}');");
  EXPECT_EQ(engine::opencode_compaction_count_in("ses_n"), 2);
  // The first generation's model: the newest user message of `message`.
  auto conn = db::Connection::open_in_memory();
  // This database has no `session_message` table at all, so the model can come only from
  // `message`. Of the two user rows, the one with time 2 is the newer.
  ASSERT_TRUE(
      conn->exec("CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
                 "INSERT INTO message VALUES ('1', 's', 1, "
                 "'{\"role\":\"user\",\"model\":{\"providerID\":\"a\",\"modelID\":\"old\"}}');"
                 "INSERT INTO message VALUES ('2', 's', 2, "
                 "'{\"role\":\"user\",\"model\":{\"providerID\":\"a\",\"modelID\":\"new\"}}');"));
  auto model = engine::opencode_session_model_in(*conn, "s");
  ASSERT_TRUE(model);
  // The second half of the pair is the model's id.
  EXPECT_EQ(model->second, "new");
}

// ---- Finished turns --------------------------------------------------------------------------

TEST_F(Runs, FinishedTurnAcrossTheStores) {
  // One moment in three forms: 1,700,000,000 s and 250,000,000 ns make 1,700,000,000,250 ms. The
  // files get the first two as their modification time, and the calls get the last one as their
  // bound.
  constexpr std::time_t kSec = 1'700'000'000;
  constexpr long kNsec = 250'000'000;
  constexpr std::int64_t kSince = kSec * 1000 + 250;
  struct Case {
    std::string name;
    std::function<void(AgentHome&)> setup;
    std::int64_t since;
    bool want;
  };
  // The path is captured by value, since the returned function runs only later, when this call's
  // argument is gone.
  auto file_at = [](const std::string& rel) {
    return [rel](AgentHome& h) { AgentHome::set_mtime(h.write(rel, "{}\n"), kSec, kNsec); };
  };
  auto opencode = [](const std::string& rows) {
    return [rows](AgentHome& h) {
      run_sql(h.home() / ".local/share/opencode/opencode.db", std::string(kOpencodeSchema) + rows);
    };
  };
  const std::string complete = "'{\"time\":{\"completed\":5}}'";
  // The bound is inclusive: a time equal to it counts as finished, and one that is 1 ms earlier
  // does not. In the OpenCode cases, the row with the highest seq has to be idle, and the answer
  // before it needs a completed time that is an integer: 5 passes, while 5.5 and "5" do not.
  const std::vector<Case> cases = {
      {"unknown id", [](AgentHome&) {}, 0, false},
      {"claude at since", file_at(".claude/projects/-w/sid.jsonl"), kSince, true},
      {"claude 1 ms before", file_at(".claude/projects/-w/sid.jsonl"), kSince + 1, false},
      {"claude since 0", file_at(".claude/projects/-w/sid.jsonl"), 0, true},
      {"codex", file_at(".codex/sessions/2024/01/01/rollout-2024-01-01T00-00-00-sid.jsonl"), kSince, true},
      {"cline", file_at(".cline/data/sessions/sid/sid.messages.json"), kSince, true},
      {"copilot file", file_at(".copilot/session-state/sid/workspace.yaml"), kSince, true},
      {"agy transcript", file_at(".gemini/antigravity/brain/sid/.system_generated/logs/transcript.jsonl"), kSince,
       true},
      {"agy index",
       [](AgentHome& h) {
         // The index keeps seconds with a fraction: 1700000000.25 s is 1700000000250 ms, exactly
         // the bound.
         h.write(".config/tarnix/antigravity-sessions.json",
                 R"({"sid":{"path":"/w","title":"t","updated_at":1700000000.25,"steps":[]}})");
       },
       kSince, true},
      {"agy index older",
       [](AgentHome& h) {
         // 0.249 s gives 1700000000249 ms, one less than the bound.
         h.write(".config/tarnix/antigravity-sessions.json",
                 R"({"sid":{"path":"/w","title":"t","updated_at":1700000000.249,"steps":[]}})");
       },
       kSince, false},
      {"copilot newest turn older, session newer",
       [](AgentHome& h) {
         // 22:13:20Z on that day is 1700000000 s, 250 ms short of the bound, so the turn with the
         // higher index does not reach it. The session's own time has the missing .250 and does.
         run_sql(h.home() / ".copilot/session-store.db",
                 "CREATE TABLE turns (session_id TEXT, turn_index INTEGER, timestamp TEXT);"
                 "CREATE TABLE sessions (id TEXT, updated_at TEXT);"
                 "INSERT INTO turns VALUES ('sid', 1, '2023-11-14T22:13:20Z');"
                 "INSERT INTO turns VALUES ('sid', 0, '2030-01-01T00:00:00Z');"
                 "INSERT INTO sessions VALUES ('sid', '2023-11-14T22:13:20.250Z');");
       },
       kSince, true},
      {"copilot unreadable turn, sessions only",
       [](AgentHome& h) {
         // "soon" is not a time, so the session's row decides. Its offset has to be applied:
         // 00:13:20.250 at +02:00 is 22:13:20.250Z on the day before, exactly the bound.
         run_sql(h.home() / ".copilot/session-store.db",
                 "CREATE TABLE turns (session_id TEXT, turn_index INTEGER, timestamp TEXT);"
                 "CREATE TABLE sessions (id TEXT, updated_at TEXT);"
                 "INSERT INTO turns VALUES ('sid', 1, 'soon');"
                 "INSERT INTO sessions VALUES ('sid', '2023-11-15 00:13:20.250+02:00');");
       },
       kSince, true},
      {"opencode idle at since",
       opencode("INSERT INTO session_message VALUES ('a', 'sid', 'assistant', 1, 1, " + complete +
                ");"
                "INSERT INTO session_message VALUES ('i', 'sid', 'idle', 2, " +
                std::to_string(kSince) + ", '{}');"),
       kSince, true},
      {"opencode idle 1 ms before",
       opencode("INSERT INTO session_message VALUES ('a', 'sid', 'assistant', 1, 1, " + complete +
                ");"
                "INSERT INTO session_message VALUES ('i', 'sid', 'idle', 2, " +
                std::to_string(kSince - 1) + ", '{}');"),
       kSince, false},
      {"opencode last row an answer",
       opencode("INSERT INTO session_message VALUES ('a', 'sid', 'assistant', 3, 1, " + complete +
                ");"
                "INSERT INTO session_message VALUES ('i', 'sid', 'idle', 2, " +
                std::to_string(kSince) + ", '{}');"),
       kSince, false},
      {"opencode completed as float",
       opencode("INSERT INTO session_message VALUES ('a', 'sid', 'assistant', 1, 1, '{\"time\":{\"completed\":5.5}}');"
                "INSERT INTO session_message VALUES ('i', 'sid', 'idle', 2, " +
                std::to_string(kSince) + ", '{}');"),
       kSince, false},
      {"opencode completed as text",
       opencode(
           "INSERT INTO session_message VALUES ('a', 'sid', 'assistant', 1, 1, '{\"time\":{\"completed\":\"5\"}}');"
           "INSERT INTO session_message VALUES ('i', 'sid', 'idle', 2, " +
           std::to_string(kSince) + ", '{}');"),
       kSince, false},
      {"opencode first generation only",
       [](AgentHome& h) {
         // A bound of 0 would let any time pass, so the answer is false because this store has no
         // `session_message` table to read from.
         run_sql(h.home() / ".local/share/opencode/opencode.db",
                 "CREATE TABLE message (id TEXT, session_id TEXT, data TEXT);");
       },
       0, false},
      {"opencode store a folder",
       [](AgentHome& h) { fs::create_directories(h.home() / ".local/share/opencode/opencode.db"); }, 0, false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that files of one agent cannot answer for the next. The
    // commands stay registered from the fixture, which means they have to look up the home at the
    // time of the call.
    AgentHome h;
    c.setup(h);
    auto r = bridge.call("cli_finished_turn", {{"sessionId", "sid"}, {"sinceMs", c.since}});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // The cases whose store cannot be read get a plain false as well, since the ASSERT above
    // accepts no error.
    EXPECT_EQ(*r, c.want) << c.name;
  }
  // An id that would leave its folder reaches no finder.
  AgentHome h;
  AgentHome::set_mtime(h.write(".copilot/session-state/x/events.jsonl", "{}\n"), kSec);
  // This is the file the id "../x" would reach from the session-state folder. With a bound of 0 it
  // would count as finished, so a false shows that the path was not followed.
  AgentHome::set_mtime(h.write(".copilot/x/events.jsonl", "{}\n"), kSec);
  for (const char* id : {"../x", "..", "."}) {
    auto r = bridge.call("cli_finished_turn", {{"sessionId", id}, {"sinceMs", 0}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, false) << id;
  }
}

// ---- Pasted pictures -------------------------------------------------------------------------

TEST(PasteFiles, TheNameRulePicksTheFiles) {
  test::TempDir dir;
  // The first three names match, which shows that both prefixes and any letter case are accepted.
  // The others each miss one part of the rule: the prefix, the number after it or the ending.
  for (const char* name : {"tarnix_clip_1.png", "velkor_clip_2.PNG", "TARNIX_CLIP_3.png", "notes.png",
                           "tarnix_clip.png", "tarnix_clip_4.jpg"}) {
    test::write_file(dir.path() / name, std::string(10, 'x'));
  }
  // A folder is not a picture, even with a matching name.
  fs::create_directories(dir.path() / "tarnix_clip_5.png");
  test::write_file(dir.path() / "target", std::string(100, 'x'));
  fs::create_symlink(dir.path() / "target", dir.path() / "tarnix_clip_6.png");
  // A link that leads nowhere is left out, unlike the one above that names a real file.
  fs::create_symlink(dir.path() / "missing", dir.path() / "tarnix_clip_7.png");
  std::vector<std::string> names;
  for (const auto& p : engine::paste_tmp_files(dir.path())) names.push_back(p.filename().string());
  // The order is by bytes, so the capital letters come before the small ones.
  EXPECT_EQ(names, (std::vector<std::string>{"TARNIX_CLIP_3.png", "tarnix_clip_1.png", "tarnix_clip_6.png",
                                             "velkor_clip_2.PNG"}));
  auto stats = engine::paste_tmp_stats_at(dir.path());
  EXPECT_EQ(stats.count, 4u);
  // Three files of 10 bytes make 30, and the link counts with the 100 bytes of its target.
  EXPECT_EQ(stats.bytes, 130u);
  auto cleared = engine::clear_paste_tmp_at(dir.path());
  EXPECT_EQ(cleared.removed, 4u);
  EXPECT_EQ(cleared.bytes, 130u);
  EXPECT_EQ(cleared.skipped, 0u);
  EXPECT_TRUE(fs::exists(dir.path() / "target"));  // the link went, not what it named
  EXPECT_TRUE(fs::exists(dir.path() / "notes.png"));
  // Missing and empty folders.
  EXPECT_EQ(engine::paste_tmp_stats_at(dir.path() / "none").count, 0u);
  auto none = engine::clear_paste_tmp_at(dir.path() / "none");
  // A missing folder is not a failure: nothing is removed, skipped or described.
  EXPECT_EQ(none.removed + none.skipped + none.errors.size(), 0u);
}

TEST(PasteFiles, FilesThatCannotBeRemovedAreCountedAndTheFirstFiveDescribed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another account";
  // A sticky folder of root's with root's files: another account may not remove them.
  char name[] = "/tmp/velkor-sticky-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path shared = name;
  // Removes the folder on each way out of the test, an early return of an ASSERT included. The
  // child below leaves through _exit, which runs no destructors, so it does not take the folder
  // from its parent.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{shared};
  ::chmod(shared.c_str(), 01777);
  // Seven files, two more than the report describes, so that the count and the list of errors can
  // differ.
  for (int i = 1; i <= 7; ++i) test::write_file(shared / ("tarnix_clip_" + std::to_string(i) + ".png"), "x");
  // The clear runs in a child that became "nobody" and reports through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Only the child gives up root, because the test program needs it to clean up and for later
  // tests. The child must not return into the test framework, or the remaining tests would run
  // twice.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: after setuid the process is no longer root and could not change its
    // group any more. The exit code 2 tells this failure from the others.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const auto r = engine::clear_paste_tmp_at(shared);
    const std::string out = engine::to_json_text(engine::to_json(r));
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads until the end of the pipe before waiting for the child, so a long report cannot block
  // it. The end comes only because the parent has closed its own copy of the write side.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto r = Json::parse(out);
  EXPECT_EQ(r["removed"], 0);
  EXPECT_EQ(r["skipped"], 7);
  ASSERT_EQ(r["errors"].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // The files are handled in sorted order, so the five described are numbers 1 to 5. The reason
    // is the system's error for a file in a sticky folder that belongs to another account.
    EXPECT_EQ(r["errors"][i], "tarnix_clip_" + std::to_string(i + 1) + ".png: Operation not permitted (os error 1)");
  }
}

TEST_F(Runs, SavedPicturesArePrivateNewFilesThatDecodeToTheClipboardsPixels) {
  // Three by two pixels of four bytes each, 24 in all. Some alpha values are below 255, so a
  // conversion that drops or multiplies alpha would show in the comparison.
  platform::clipboard::Pixels pixels{
      {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8}, 3, 2};
  auto clip = platform::clipboard::host_clipboard(bridge.shared->states);
  // The function captures the pixels by reference and returns a copy at each call, so the later
  // change of the width is seen without building the data anew.
  clip->lend(platform::clipboard::ClipboardAccess{
      nullptr, nullptr, nullptr, [&]() -> Result<std::optional<platform::clipboard::Pixels>> { return pixels; }});
  std::vector<fs::path> saved;
  for (int i = 0; i < 3; ++i) {
    auto r = bridge.call("save_clipboard_image_local", Json::object());
    ASSERT_TRUE(r) << r.error();
    saved.push_back(r->get<std::string>());
  }
  // Three saves, three files, even within one millisecond.
  EXPECT_NE(saved[0], saved[1]);
  EXPECT_NE(saved[1], saved[2]);
  for (const auto& p : saved) {
    EXPECT_TRUE(p.string().starts_with(runtime.string())) << p;
    EXPECT_TRUE(engine::is_paste_file_name(p.filename().string())) << p;
    struct stat st {};
    // lstat looks at the entry itself, so a link would show its own mode and not that of its
    // target.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto png = platform::png::decode_rgba(test::read_file(p), 1 << 20);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->rgba, pixels.rgba);
    EXPECT_EQ(png->width, 3u);
  }
  auto stats = bridge.call("paste_tmp_stats", Json::object());
  ASSERT_TRUE(stats);
  // The folder belongs to this test, so the count is exactly the three saves.
  EXPECT_EQ((*stats)["count"], 3);
  auto cleared = bridge.call("paste_tmp_clear", Json::object());
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["removed"], 3);
  for (const auto& p : saved) EXPECT_FALSE(fs::exists(p));

  // A name already there, a planted link among them, is never opened.
  const fs::path planted = tmp.path() / "planted";
  test::write_file(planted, "mine");
  // Writes once just to learn which name the stamp 42 gives, so that the link can be planted at
  // that very place.
  auto made = engine::write_paste_file(saved[0].parent_path(), 42, "png");
  ASSERT_TRUE(made);
  fs::remove(*made);
  fs::create_symlink(planted, *made);
  auto again = engine::write_paste_file(saved[0].parent_path(), 42, "png");
  ASSERT_TRUE(again) << again.error();
  // The taken name is not opened or replaced; the next try adds _1. The target still reading
  // "mine" shows that nothing was written through the link.
  EXPECT_EQ(again->filename(), "tarnix_clip_42_1.png");
  EXPECT_EQ(test::read_file(planted), "mine");

  // The clipboard's failures.
  clip->take_back();
  clip->lend(platform::clipboard::ClipboardAccess{
      nullptr, nullptr, nullptr,
      [&]() -> Result<std::optional<platform::clipboard::Pixels>> { return fail(std::string("no owner")); }});
  auto failed = bridge.call("save_clipboard_image_local", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to read clipboard image: no owner");
  clip->take_back();
  // Without a function for images, the result is the same message as for a clipboard that has
  // none.
  clip->lend(platform::clipboard::ClipboardAccess{nullptr, nullptr, nullptr, nullptr});
  auto text_only = bridge.call("save_clipboard_image_local", Json::object());
  ASSERT_FALSE(text_only);
  EXPECT_EQ(text_only.error(), "No image on clipboard");
  clip->take_back();
  // A width of 4 calls for 4 x 2 x 4 = 32 bytes, but the data still has 24, so no picture can be
  // made of it.
  pixels.width = 4;
  clip->lend(platform::clipboard::ClipboardAccess{
      nullptr, nullptr, nullptr, [&]() -> Result<std::optional<platform::clipboard::Pixels>> { return pixels; }});
  auto mismatch = bridge.call("save_clipboard_image_local", Json::object());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Failed to create image from clipboard data");
  clip->take_back();
}

// ---- The launcher ----------------------------------------------------------------------------

class Launcher : public Runs {
 protected:
  // The script first writes its arguments to a file, one on each line, and then acts by the first.
  // In "split", the two bytes of one UTF-8 character are written 0.5 s apart. In "closed", the
  // second exec replaces the shell, so the process id stays the one the launch returned.
  Launcher() {
    // One program by every name the cases launch; it acts by its first argument.
    test::write_file(bin / "codex",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$HOME/args\"\n"
                     "case \"$1\" in\n"
                     "  big) head -c 20480 /dev/zero | tr '\\000' a ;;\n"
                     "  split) printf '\\303'; sleep 0.5; printf '\\251' ;;\n"
                     "  closed) exec >&-; exec sleep 300 ;;\n"
                     "  err) echo oops >&2 ;;\n"
                     "esac\n");
    ::chmod((bin / "codex").c_str(), 0755);
    fs::copy_file(bin / "codex", bin / "agy");
  }
  // A null for the arguments leaves the key out of the call, which is not the same as an empty
  // list. An empty folder stands for the work folder.
  Result<Json> launch(const Json& agent, const Json& args, const std::string& cwd = "") {
    Json call = {{"agent", agent}, {"cwd", cwd.empty() ? work.string() : cwd}};
    if (!args.is_null()) call["args"] = args;
    return bridge.call("launch_agent", call);
  }
  std::vector<std::string> output_of(std::uint32_t pid) const {
    std::vector<std::string> out;
    for (const auto& e : bridge.sink->events("agent-output")) {
      if (e.payload["pid"] == pid) out.push_back(e.payload["data"].get<std::string>());
    }
    return out;
  }
  bool exited(std::uint32_t pid) const {
    for (const auto& e : bridge.sink->events("agent-exited")) {
      if (e.payload["pid"] == pid) return true;
    }
    return false;
  }
  bool tracked(std::uint32_t pid) {
    // The command's own threads change this map while the test polls it, so each look needs the
    // lock.
    std::lock_guard lock(agents->mu);
    return agents->agents.contains(pid);
  }
};

TEST_F(Launcher, OutputArrivesInChunksAndTheAgentIsReapedAfterItsEnd) {
  auto r = launch("Codex", {"big"});
  ASSERT_TRUE(r) << r.error();
  const auto pid = r->get<std::uint32_t>();
  // The exit event and the removal from the map are two steps, so the test waits for both.
  ASSERT_TRUE(test::poll_until([&] { return exited(pid) && !tracked(pid); }, test::kEventBound));
  const auto chunks = output_of(pid);
  // 20480 bytes in pieces of at most 8192 need at least three. There may be more, since a read can
  // return less than it asks for.
  EXPECT_GE(chunks.size(), 3u);
  std::string joined;
  for (const auto& c : chunks) {
    EXPECT_LE(c.size(), 8192u);
    joined += c;
  }
  EXPECT_EQ(joined, std::string(20480, 'a'));
  // Reaped: no zombie is left, and a kill of its id now signals nothing.
  EXPECT_TRUE(test::poll_until([&] { return !test::proc_stat(static_cast<pid_t>(pid)); }, test::kEventBound));
  // A kill for an agent that has already ended still succeeds.
  EXPECT_TRUE(bridge.call("agent_kill", {{"pid", pid}}));
}

TEST_F(Launcher, ACharacterCutBetweenTwoReadsBecomesTwoReplacements) {
  // The agent is given here as an object with the variant's name as its key and null as its value,
  // which is accepted like the plain string.
  auto r = launch({{"Codex", nullptr}}, {"split"});
  ASSERT_TRUE(r) << r.error();
  const auto pid = r->get<std::uint32_t>();
  ASSERT_TRUE(test::poll_until([&] { return exited(pid); }, test::kEventBound));
  std::string joined;
  for (const auto& c : output_of(pid)) joined += c;
  // Each read is decoded by itself. Neither half of the character is valid alone, so each becomes
  // U+FFFD, written in UTF-8 as EF BF BD.
  EXPECT_EQ(joined, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Launcher, ClosedOutputOfALiveAgentIsItsExitAndAKillEndsIt) {
  auto r = launch("Codex", {"closed"});
  ASSERT_TRUE(r) << r.error();
  const auto pid = r->get<std::uint32_t>();
  ASSERT_TRUE(test::poll_until([&] { return exited(pid); }, test::kEventBound));
  auto st = test::proc_stat(static_cast<pid_t>(pid));
  ASSERT_TRUE(st);
  // The exit event followed from the closed output alone: the process is still alive, neither gone
  // nor a zombie.
  EXPECT_NE(st->state, 'Z');
  ASSERT_TRUE(bridge.call("agent_kill", {{"pid", pid}}));
  EXPECT_TRUE(test::poll_until([&] { return !test::proc_stat(static_cast<pid_t>(pid)); }, test::kEventBound));
}

TEST_F(Launcher, AKillOfAnIdItDidNotStartSignalsNothing) {
  pid_t foreign = 0;
  const char* argv[] = {"sleep", "300", nullptr};
  ASSERT_EQ(::posix_spawnp(&foreign, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // The call reports success even though the id is not one of the launched agents.
  ASSERT_TRUE(bridge.call("agent_kill", {{"pid", foreign}}));
  std::this_thread::sleep_for(200ms);
  int status = 0;
  // 0 means that the child has not ended. The test started it itself, so it can ask about it and
  // has to collect it afterwards.
  EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0) << "the foreign process was signalled";
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, &status, 0);
}

TEST_F(Launcher, ArgumentsAgentsAndFailures) {
  // Antigravity gets the project of its folder, unless the arguments name one.
  const fs::path projects = home.home() / ".gemini/config/projects";
  fs::create_directories(projects);
  // The project's folder is the work folder, which is also where launch starts the agent, so the
  // two match and the id p-app is found.
  test::write_file(projects / "app.json",
                   R"({"id":"p-app","name":"App","projectResources":{"resources":[{"folder":{"folderUri":"file://)" +
                       work.string() + R"("}}]}})");
  struct Case {
    Json args;
    std::string want;
  };
  // The project goes after the caller's own arguments. Both spellings, with a space and with an
  // equals sign, count as naming a project and keep the found one out.
  const std::vector<Case> cases = {
      {nullptr, "--project\np-app\n"},
      {{"x"}, "x\n--project\np-app\n"},
      {{"--project", "mine"}, "--project\nmine\n"},
      {{"--project=mine"}, "--project=mine\n"},
  };
  for (const auto& c : cases) {
    // Without this, a launch that wrote nothing would be compared with the file of the case
    // before.
    fs::remove(home.home() / "args");
    auto r = launch("Antigravity", c.args);
    ASSERT_TRUE(r) << r.error();
    const auto pid = r->get<std::uint32_t>();
    // The script writes the file before it exits, so the file is complete once the exit has been
    // reported.
    ASSERT_TRUE(test::poll_until([&] { return exited(pid) && !tracked(pid); }, test::kEventBound));
    EXPECT_EQ(test::read_file(home.home() / "args"), c.want) << c.args.dump();
  }
  // Standard error reaches the page as output too.
  auto err = launch("Codex", {"err"});
  ASSERT_TRUE(err);
  const auto epid = err->get<std::uint32_t>();
  ASSERT_TRUE(
      test::poll_until([&] { return output_of(epid) == std::vector<std::string>{"oops\n"}; }, test::kEventBound));

  // Names of agents have to match the variant's spelling exactly, first letter included. Only the
  // beginning of the list is compared, so a new variant at its end does not break the test.
  auto lower = launch("claudeCode", nullptr);
  ASSERT_FALSE(lower);
  EXPECT_NE(lower.error().find("unknown variant `claudeCode`, expected one of `ClaudeCode`, `CopilotCli`"),
            std::string::npos)
      << lower.error();
  // A folder that does not exist fails the launch itself with the system's error, instead of
  // starting the agent somewhere else.
  auto missing = launch("Codex", nullptr, (work / "nowhere").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The refusal is an error and not a silent success, so a caller can tell that the text did not
  // arrive.
  auto input = bridge.call("agent_send_input", {{"pid", epid}, {"data", "hi"}});
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), "Input cannot be sent: a launched agent's input is closed");
}

}  // namespace
}  // namespace velkor
