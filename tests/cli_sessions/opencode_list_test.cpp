// OpenCode's sessions of a folder from stores of either generation or both, and the running mark
// from recent tool parts and from background shells an OpenCode server holds open.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cli_sessions/cli_sessions.h"
#include "db/db.h"
#include "support/agent_home.h"
#include "support/python_peer.h"

using namespace velkor::cli_sessions;
using velkor::test::AgentHome;
namespace fs = std::filesystem;
namespace db = velkor::db;

namespace {

// Milliseconds since the epoch, since fixed_clock wraps it in std::chrono::milliseconds. Tests
// place rows relative to it: NOW - 90'000 is ninety seconds before the listing's present, whatever
// the real date.
constexpr std::int64_t NOW = 1'800'000'000'000;

// The values are separate bits, so a case can name several stores in one int (G2 | MIXED is 6) and
// the loop can test it with &. MIXED has its own bit and is not G1 | G2, which is 3: a case that
// should also run on a store with both generations has to name MIXED.
enum Store { G1 = 1, G2 = 2, MIXED = 4 };

// `session` is in every store; `session_v2` and `session_message` belong to the second
// generation, `message` and `part` to the first.
std::string schema(Store store, bool project) {
  std::string sql =
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, time_updated INTEGER, model TEXT, agent TEXT, "
      "parent_id TEXT, directory TEXT, project_id TEXT, time_archived INTEGER);";
  // Testing for "not G1" here and "not G2" below lets MIXED pass both conditions and get all the
  // tables.
  if (store != G1)
    sql +=
        "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, title TEXT, time_updated INTEGER, model TEXT, agent TEXT, "
        "parent_id TEXT, directory TEXT, project_id TEXT, time_archived INTEGER, cost REAL);"
        "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, "
        "time_created INTEGER, data TEXT);";
  if (store != G2)
    sql +=
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);";
  // Left out unless asked for, so that the listing is also run against a store where a query
  // naming `project` would fail.
  if (project) sql += "CREATE TABLE project (id TEXT PRIMARY KEY, worktree TEXT);";
  return sql;
}

// Only the id gets its quotes here. Title, agent, parent, dir, archived and project go in as raw
// SQL, so the caller writes "'Root'" for text and "NULL" for a null; a plain "Root" would be read
// as a column name. The columns are named because session_v2 has one more, cost, which stays NULL
// until a case updates it. The model is also NULL here.
std::string row(std::string_view table, std::string_view id, std::string_view title, std::int64_t updated,
                std::string_view agent = "NULL", std::string_view parent = "NULL", std::string_view dir = "'/srv/app'",
                std::string_view archived = "NULL", std::string_view project = "'p1'") {
  return fmt::format(
      "INSERT INTO {} (id, title, time_updated, model, agent, parent_id, directory, project_id, "
      "time_archived) VALUES ('{}', {}, {}, NULL, {}, {}, {}, {}, {});",
      table, id, title, updated, agent, parent, dir, project, archived);
}

// Compares what is serialised, not the structs, so a field that is absent must really be missing
// from the JSON. The times are dropped to keep the expected values short; the order they lead to
// is still checked, as JSON arrays compare by position.
nlohmann::json listed(const std::vector<CliSession>& list) {
  auto j = nlohmann::json::parse(to_json_text(to_json(list)));
  for (auto& s : j) s.erase("updated_at");
  return j;
}

// Throws on failure because it returns a value, and gtest's ASSERT macros work only in functions
// returning void.
db::Connection store(const AgentHome& home, Store kind, bool project, const std::string& rows) {
  const auto path = home.home() / fmt::format("store-{}-{}.db", static_cast<int>(kind), project);
  // The path depends only on kind and project, so successive cases reuse it. Without the removal
  // the CREATE TABLE statements would fail on the tables of the case before.
  fs::remove(path);
  auto conn = db::Connection::open_shared(path);
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = conn->exec(schema(kind, project) + rows); !r) throw std::runtime_error(r.error());
  return std::move(*conn);
}

// Options whose present is NOW. With no argument `lsof` stays unset, which is how the server test
// expects a real server to be found; a path puts another program in its place.
OpencodeListOptions fixed_clock(std::optional<std::string> lsof = std::nullopt) {
  OpencodeListOptions o;
  o.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(NOW)); };
  o.lsof = std::move(lsof);
  o.lsof_timeout = std::chrono::milliseconds(2000);
  return o;
}

TEST(OpencodeListing, CasesOverEveryGenerationWithAndWithoutProjects) {
  AgentHome home;
  std::string fifty_each;
  // The two tables interleave without ties: a01 at 1000, b01 at 1500, a02 at 2000, up to a50 at
  // 50000 and b50 at 50500. A listing that took its rows from one table first would show in the
  // order.
  for (int i = 1; i <= 50; ++i) {
    fifty_each += row("session", fmt::format("a{:02}", i), "'a'", 1000 * i);
    fifty_each += row("session_v2", fmt::format("b{:02}", i), "'b'", 1000 * i + 500);
  }
  struct Case {
    const char* what;
    // An int, as combining Store values with | gives an int and not a Store.
    int stores;
    bool project;
    std::string rows;
    nlohmann::json want;
  };
  // Rows that should be left out are made newer than the one expected, so they would come first if
  // they slipped in: the NULL title has 3000 against 2000, the archived session 4000. In the first
  // case the root's "build" gives way to "opencode", kid keeps "explore", and kid2 with a NULL
  // agent has no agent key at all. In the child count c1 to c3 stand in both tables, so adding up
  // rows would give six, and the archived c4 would make it seven.
  const std::vector<Case> cases = {
      {"root agent is opencode, a child keeps its own", G1 | G2 | MIXED, false,
       row("session", "root", "'Root'", 3000, "'build'") + row("session", "kid", "'Kid'", 2000, "'explore'", "'root'") +
           row("session", "kid2", "'Kid2'", 1000, "NULL", "'root'"),
       R"([{"id":"root","title":"Root","agent":"opencode","child_count":2,"running":false},
           {"id":"kid","title":"Kid","agent":"explore","parent_id":"root","running":false},
           {"id":"kid2","title":"Kid2","parent_id":"root","running":false}])"_json},
      {"empty title named, NULL title not listed", G1 | G2 | MIXED, false,
       row("session", "empty", "''", 2000) + row("session", "null", "NULL", 3000),
       R"([{"id":"empty","title":"OpenCode session","agent":"opencode","running":false}])"_json},
      {"other folders and archived sessions left out", G1 | G2 | MIXED, false,
       row("session", "here", "'Here'", 2000) +
           row("session", "there", "'There'", 3000, "NULL", "NULL", "'/elsewhere'") +
           row("session", "gone", "'Gone'", 4000, "NULL", "NULL", "'/srv/app'", "5"),
       R"([{"id":"here","title":"Here","agent":"opencode","running":false}])"_json},
      {"a project's worktree lists a session of another directory", G1 | G2 | MIXED, true,
       "INSERT INTO project VALUES ('p9', '/srv/app');" +
           row("session", "via", "'Via project'", 2000, "NULL", "NULL", "'/srv/app/sub'", "NULL", "'p9'"),
       R"([{"id":"via","title":"Via project","agent":"opencode","running":false}])"_json},
      {"without a project table the directory alone decides", G1 | G2 | MIXED, false,
       row("session", "via", "'Via project'", 2000, "NULL", "NULL", "'/srv/app/sub'", "NULL", "'p9'"),
       nlohmann::json::array()},
      {"the second generation's row wins, and only it has a cost", G2 | MIXED, false,
       row("session", "both", "'Old'", 2000) + row("session_v2", "both", "'New'", 3000) +
           "UPDATE session_v2 SET cost = 0.25 WHERE id = 'both';" + row("session", "only1", "'Only one'", 1000),
       R"([{"id":"both","title":"New","agent":"opencode","cost":0.25,"running":false},
           {"id":"only1","title":"Only one","agent":"opencode","running":false}])"_json},
      {"three children in both tables count three, an archived one none", G2 | MIXED, true,
       row("session", "parent", "'Parent'", 9000) + row("session", "c1", "'c'", 1000, "NULL", "'parent'", "'/x'") +
           row("session", "c2", "'c'", 1000, "NULL", "'parent'", "'/x'") +
           row("session", "c3", "'c'", 1000, "NULL", "'parent'", "'/x'") +
           row("session_v2", "c1", "'c'", 1000, "NULL", "'parent'", "'/x'") +
           row("session_v2", "c2", "'c'", 1000, "NULL", "'parent'", "'/x'") +
           row("session_v2", "c3", "'c'", 1000, "NULL", "'parent'", "'/x'") +
           row("session_v2", "c4", "'c'", 1000, "NULL", "'parent'", "'/x'", "7"),
       R"([{"id":"parent","title":"Parent","agent":"opencode","child_count":3,"running":false}])"_json},
  };
  for (const auto& c : cases) {
    for (const Store kind : {G1, G2, MIXED}) {
      if (!(c.stores & kind)) continue;
      for (const bool project : {false, true}) {
        // `project` in a case means that it needs the table. The other cases run both ways, so an
        // empty project table has to leave their result unchanged.
        if (c.project && !project) continue;
        auto conn = store(home, kind, project, c.rows);
        EXPECT_EQ(listed(list_opencode_sessions_in(conn, "/srv/app", fixed_clock())), c.want)
            << c.what << " (store " << kind << ", project " << project << ")";
      }
    }
  }

  // 50 sessions in each table: the 40 newest of both, newest first.
  for (const bool project : {false, true}) {
    // A hundred rows in all, twenty from each table among the forty newest: b50 down to b31 and
    // a50 down to a31.
    auto conn = store(home, MIXED, project, fifty_each);
    const auto list = list_opencode_sessions_in(conn, "/srv/app", fixed_clock());
    // An assertion that stops the test, because front() and back() of an empty vector are
    // undefined.
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().id, "b50");
    // The column holds milliseconds and the listing seconds: 50 * 1000 + 500 is 50500, hence 50.5.
    EXPECT_EQ(list.front().updated_at, 50.5);
    EXPECT_EQ(list.back().id, "a31");
  }
}

// The model column is whatever was written there: an object of 200,000 members still names its
// model (read in time that grows with it), and one that is not an object names none.
TEST(OpencodeListing, AWideModelRecordIsReadWhole) {
  AgentHome home;
  // providerID comes first and again after the 200,000 fillers, next to the id. A reader that
  // stopped early would miss the id or keep "first" as the provider.
  std::string wide = R"({"providerID":"first",)";
  for (int i = 0; i < 200'000; ++i) wide += fmt::format(R"("k{}":{},)", i, i);
  wide += R"("id":"model-9","providerID":"anthropic"})";
  auto conn = store(home, G2, false,
                    row("session_v2", "wide", "'Wide'", 3000) + row("session_v2", "odd", "'Odd'", 2000) +
                        row("session", "cut", "'Cut'", 1000));
  // The model is bound and not spliced in, so its quotes and size don't matter to the SQL. The
  // table name cannot be a bound parameter and is formatted in. A failed ASSERT leaves only this
  // lambda, and the test goes on.
  auto set_model = [&](std::string_view table, std::string_view id, const std::string& model) {
    auto st = conn.prepare(fmt::format("UPDATE {} SET model = ?1 WHERE id = ?2", table));
    ASSERT_TRUE(st) << st.error();
    st->bind(1, std::string_view(model));
    st->bind(2, id);
    ASSERT_TRUE(st->run());
  };
  set_model("session_v2", "wide", wide);
  set_model("session_v2", "odd", "[1,2]");
  // Half of the text ends among the fillers with the object still open, so it is not valid JSON.
  // The session must still be listed, just without a model.
  set_model("session", "cut", wide.substr(0, wide.size() / 2));
  const auto list = list_opencode_sessions_in(conn, "/srv/app", fixed_clock());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "wide");
  // A key named twice keeps its last value.
  EXPECT_EQ(list[0].model, "anthropic/model-9");
  EXPECT_EQ(list[1].id, "odd");
  EXPECT_EQ(list[1].model, std::nullopt);
  EXPECT_EQ(list[2].id, "cut");
  EXPECT_EQ(list[2].model, std::nullopt);
}

// Uses the entry point that takes no connection and so has to find and open the store itself. A
// missing file and a file that is not SQLite both come out as an empty list, not as an exception.
TEST(OpencodeListing, NoStoreOrADamagedOneListsNothing) {
  AgentHome home;
  EXPECT_TRUE(list_opencode_sessions("/srv/app").empty());
  home.write(".local/share/opencode/opencode.db", "not a database at all, only words");
  EXPECT_TRUE(list_opencode_sessions("/srv/app").empty());
}

TEST(OpencodeListing, SafeIdsOnlyReachTheQueries) {
  // The accepted ids come back quoted and joined by commas, ready for an IN list, in the order
  // given. Dots and hyphens are allowed, as in b.c-d; one bad id is dropped without losing its
  // neighbours.
  EXPECT_EQ(sql_session_id_list({"ses_a", "x'); DROP TABLE session; --", "b.c-d", "../x", ""}), "'ses_a','b.c-d'");
  // When no id is left the result is nullopt and not an empty string, so a caller can tell that
  // there is nothing to ask for.
  EXPECT_EQ(sql_session_id_list({"it's"}), std::nullopt);
  EXPECT_EQ(sql_session_id_list({}), std::nullopt);
}

// One assistant row whose content array holds just the given part. Doubled braces are fmt's way of
// writing a literal one. The part goes between single quotes unescaped, so it must not contain
// any.
std::string part_row(std::string_view id, std::string_view session, std::int64_t at, std::string_view part) {
  return fmt::format("INSERT INTO session_message VALUES ('{}', '{}', 'assistant', 1, {}, '{{\"content\":[{}]}}');", id,
                     session, at, part);
}

TEST(OpencodeListing, RecentToolPartsMarkASessionRunning) {
  AgentHome home;
  // The two running tools lie on either side of the limit: 90 seconds ago still counts, 180
  // seconds ago no longer does. A completed tool does not count even one second ago, while smeta
  // shows that a status under state.metadata is read too.
  const std::string rows =
      row("session", "s90", "'t'", 3000) + row("session", "s180", "'t'", 2000) + row("session", "sdone", "'t'", 1000) +
      row("session", "smeta", "'t'", 500) +
      part_row("m1", "s90", NOW - 90'000, R"({"type":"tool","state":{"status":"running"}})") +
      part_row("m2", "s180", NOW - 180'000, R"({"type":"tool","state":{"status":"running"}})") +
      part_row("m3", "sdone", NOW - 1'000, R"({"type":"tool","state":{"status":"completed"}})") +
      part_row("m4", "smeta", NOW - 1'000, R"({"type":"tool","state":{"metadata":{"status":"streaming"}}})");
  // G1 is not tried because part_row writes to session_message, which that store does not have.
  for (const Store kind : {G2, MIXED}) {
    auto conn = store(home, kind, false, rows);
    std::map<std::string, bool> running;
    for (const auto& s : list_opencode_sessions_in(conn, "/srv/app", fixed_clock())) running[s.id] = *s.running;
    EXPECT_EQ(running,
              (std::map<std::string, bool>{{"s90", true}, {"s180", false}, {"sdone", false}, {"smeta", true}}));
  }
}

TEST(OpencodeListing, ABackgroundShellRunsWhileAnOpencodeServerHoldsItsOutput) {
  AgentHome home;
  const std::string shell_id = "shl_abc";
  // Both parts are ten hours old, 36,000,000 ms, far past the limit for recent tools, and the
  // first is completed besides. A running mark can therefore come only from the shell. The second
  // part's shellID is blank and must give no shell.
  const std::string rows =
      row("session", "shelled", "'t'", 3000) + row("session", "plain", "'t'", 2000) +
      part_row("m1", "shelled", NOW - 10 * 3'600'000,
               R"({"type":"tool","state":{"status":"completed","metadata":{"shellID":"shl_abc"}}})") +
      part_row("m2", "plain", NOW - 10 * 3'600'000, R"({"type":"tool","state":{"metadata":{"shellID":"   "}}})");
  auto conn = store(home, G2, false, rows);
  // The last argument is the oldest time still looked at. A day is 86,400,000 ms, so the parts
  // from ten hours ago fall inside it.
  EXPECT_EQ(session_background_shell_ids_in(conn, {"shelled", "plain"}, NOW - 86'400'000),
            (std::vector<ShellPair>{{"shelled", shell_id}}));
  // Lists afresh on each call. The store stays the same throughout, so a changed answer can come
  // only from the options or from the server's state.
  const auto running_of = [&](const OpencodeListOptions& o) {
    std::map<std::string, bool> running;
    for (const auto& s : list_opencode_sessions_in(conn, "/srv/app", o)) running[s.id] = *s.running;
    return running;
  };
  // The file's stem is the shell id, which ties an open file back to the shellID recorded in the
  // part.
  const auto out_file = home.home() / ".local/share/opencode/tool-output/shell" / (shell_id + ".out");
  fs::create_directories(out_file.parent_path());
  // The sleep is a child of the script and inherits its output. Ending only the shell would leave
  // that output open, and a reader waiting for its end would go on waiting.
  const auto hanging = home.write("bin/lsof-hangs", "#!/bin/sh\nsleep 1000 &\nwait\n");
  fs::permissions(hanging, fs::perms::owner_all);
  {
    // The server lives as long as this block. Checks that need the output file held open belong
    // inside it, and the one that needs it closed comes after.
    velkor::test::ScriptPeer server({VELKOR_OPENCODE_FAKESRV, out_file.string()});
    ASSERT_NE(server.port, 0);
    const auto pids = opencode_daemon_pids(fixed_clock());
    ASSERT_FALSE(pids.empty()) << "lsof does not see the stand-in server";
    EXPECT_TRUE(daemon_open_shells(pids, fixed_clock()).contains(shell_id));
    EXPECT_EQ(running_of(fixed_clock()), (std::map<std::string, bool>{{"shelled", true}, {"plain", false}}));
    // Without lsof, or with one that never answers, nothing is known to run.
    EXPECT_EQ(running_of(fixed_clock((home.home() / "no-such-lsof").string())),
              (std::map<std::string, bool>{{"shelled", false}, {"plain", false}}));
    auto bounded = fixed_clock(hanging.string());
    // Shorter than the 2000 ms from fixed_clock, to keep the wait for a program that never answers
    // brief.
    bounded.lsof_timeout = std::chrono::milliseconds(300);
    EXPECT_EQ(running_of(bounded), (std::map<std::string, bool>{{"shelled", false}, {"plain", false}}));
  }
  // The server has gone.
  EXPECT_EQ(running_of(fixed_clock()), (std::map<std::string, bool>{{"shelled", false}, {"plain", false}}));
}

}  // namespace
