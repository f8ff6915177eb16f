// OpenCode's history on a large store: `cli_list_sessions` "opencode" over 5,000 sessions and
// 1,000,000 `session_message` rows, and `cli_read_session` of one page of a session of 100,000
// parts, each through the dispatcher and against the sqlite3 shell running the same statements
// on the same file in the same run. The listing is also timed without lsof (a path that does not
// exist), and lsof's share measured with 1,000 processes more in the process table. Each side's
// rounds run in a child of their own, so that its peak resident memory is its own.
// Targets: listing within 1.2x of sqlite3 and under 100 ms without lsof.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_sink.h"
#include "bench_timing.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "db/db.h"

namespace fs = std::filesystem;
using namespace velkor;

namespace {

// Builds a synthetic SQLite store under a private HOME, then times the application's listing and
// page read against the sqlite3 shell on it. `main` sets HOME and generates the store first,
// because the application's calls receive no database path; it then lists once to learn the
// session ids that go into the shell's script. Both sides come back as `ChildFigures` (median,
// peak memory, count), which `main` turns into ratios. The listing without lsof is measured before
// a thousand idle processes are forked, and those are reaped before the page read is timed.
constexpr int kRounds = 11;
constexpr int kSessions = 5000;
constexpr int kRowsPerSession = 200;  // 1,000,000 rows in all
constexpr int kBigMessages = 10'000;  // 10 parts each: 100,000 parts

// Rows as OpenCode's schema holds them, with its indexes; times relative to now so that the
// newest sessions have tool parts of the last minutes and a background shell of the last hours.
void generate(const fs::path& db_path, std::int64_t now_ms) {
  fs::create_directories(db_path.parent_path());
  auto conn = db::Connection::open_shared(db_path);
  bench::must(bool(conn), "open the store");
  // fmt turns doubled braces into single ones, so the JSON literals reach SQLite whole, while
  // {sessions}, {rows}, {per}, {now} and {big} are filled in. Session i is dated (5000 - i)
  // minutes before now, and each tenth has its predecessor as parent: ses_00010 belongs to
  // ses_00009. Message row 999,999 falls to session 1 + 999999 / 200 = 5000, dated now - 100 ms,
  // and is the one row holding a running tool and a shellID. ses_big has messages and parts but no
  // session row, so the listing's statements do not return it.
  const std::string sql =
      fmt::format(R"SQL(
    PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;
    CREATE TABLE project (id TEXT PRIMARY KEY, worktree TEXT);
    CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, directory TEXT, title TEXT,
      model TEXT, agent TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER);
    CREATE TABLE session_v2 (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, directory TEXT, title TEXT,
      model TEXT, agent TEXT, cost REAL, time_updated INTEGER, time_archived INTEGER);
    CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, time_created INTEGER,
      data TEXT);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);
    CREATE INDEX session_project ON session (project_id);
    CREATE INDEX session_parent ON session (parent_id);
    CREATE INDEX session_message_session ON session_message (session_id, seq);
    CREATE INDEX message_session ON message (session_id, time_created);
    CREATE INDEX part_message ON part (message_id, time_created);
    CREATE INDEX part_session ON part (session_id, time_created);
    INSERT INTO project VALUES ('prj', '/srv/app');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {sessions})
    INSERT INTO session SELECT printf('ses_%05d', i), 'prj', CASE WHEN i % 10 = 0 THEN printf('ses_%05d', i - 1) END,
      '/srv/app', printf('Session %d', i), '{{"id":"claude-sonnet-4","providerID":"anthropic"}}', 'build',
      {now} - ({sessions} - i) * 60000, {now} - ({sessions} - i) * 60000, NULL FROM n;
    INSERT INTO session_v2 SELECT id, project_id, parent_id, directory, title || ' (v2)', model, agent, 0.01,
      time_updated + 1, NULL FROM session WHERE rowid % 2 = 0;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {rows} - 1)
    INSERT INTO session_message SELECT printf('sm_%07d', i), printf('ses_%05d', 1 + i / {per}), 'assistant', i % {per},
      {now} - ({sessions} - 1 - i / {per}) * 60000 - ({per} - i % {per}) * 100,
      CASE WHEN i % {per} = {per} - 1 AND i / {per} = {sessions} - 1
           THEN '{{"content":[{{"type":"tool","tool":"bash","state":{{"status":"running","metadata":{{"shellID":"shl_bench"}}}}}}]}}'
           ELSE '{{"content":[{{"type":"text","text":"an answer of a few words"}},{{"type":"tool","tool":"read","state":{{"status":"completed","input":{{"filePath":"/srv/app/a.txt"}},"output":"text"}}}}],"tokens":{{"output":12}}}}'
      END FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {big} - 1)
    INSERT INTO message SELECT printf('msg_%05d', i), 'ses_big', 1700000000000 + i * 1000,
      CASE WHEN i % 2 = 0 THEN '{{"role":"user"}}' ELSE '{{"role":"assistant","modelID":"claude-sonnet-4"}}' END FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {big} * 10 - 1)
    INSERT INTO part SELECT printf('prt_%06d', i), printf('msg_%05d', i / 10), 'ses_big', 1700000000000 + i * 100,
      CASE WHEN i % 10 = 9 THEN '{{"type":"text","text":"The change is in place."}}'
           WHEN i % 10 = 0 THEN '{{"type":"reasoning","text":"Look at the file first."}}'
           ELSE '{{"type":"tool","tool":"bash","state":{{"status":"completed","input":{{"command":"ls -la"}},"output":"a.txt b.txt","title":"ls -la"}}}}'
      END FROM n;
  )SQL",
                  fmt::arg("sessions", kSessions), fmt::arg("rows", kSessions * kRowsPerSession),
                  fmt::arg("per", kRowsPerSession), fmt::arg("now", now_ms), fmt::arg("big", kBigMessages));
  auto r = conn->exec(sql);
  // The message argument is evaluated on success too, so `r.error()` is read only in the failing
  // branch.
  bench::must(bool(r), r ? "" : "generate the store: " + r.error());
}

// What a command needs to run through the dispatcher. `d` is declared last, so it is destroyed
// before the table, runtime and lanes it was built from.
struct Host {
  std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
  bridge::CommandTable table;
  Runtime runtime{1};
  Lanes lanes;
  std::unique_ptr<bridge::Dispatcher> d;
  Host() {
    shared->events.attach(std::make_shared<bench::NullSink>());
    commands::cli_sessions::register_commands(table);
    d = std::make_unique<bridge::Dispatcher>(table, AppHandle(shared), runtime, lanes);
  }
  // The body of a destructor runs before the members go, so lanes and then runtime are stopped
  // while the dispatcher still exists.
  ~Host() {
    lanes.stop(Deadline::max());
    runtime.stop();
  }
};

// Calls `once` 14 times: 3 untimed, then `kRounds` timed. `once` returns how many items it got,
// and the last call's number is kept. `peak_kib` is not set here.
template <class F>
bench::ChildFigures rounds(F&& once) {
  bench::ChildFigures f;
  for (int i = 0; i < 3; ++i) f.count = once();  // warm: the page cache, the pool
  std::vector<double> t;
  for (int i = 0; i < kRounds; ++i) t.push_back(bench::time_ms([&] { f.count = once(); }));
  f.median_ms = bench::median(t);
  return f;
}

// Runs one dispatcher command in a child. `count_key` names the field of the result whose entries
// are counted; null means that the result itself is the list.
bench::ChildFigures command(const std::string& name, const Json& args, const char* count_key) {
  return bench::in_child([&] {
    // Built inside the child because a fork carries over only the calling thread, and before
    // `rounds` so that its setup stays out of the timings.
    Host h;
    return rounds([&]() -> std::size_t {
      auto r = h.d->call(name, args);
      if (!r) {
        std::fprintf(stderr, "Fatal: %s: %s\n", name.c_str(), r.error().c_str());
        // `std::exit` does not unwind the stack, so `~Host` is skipped and a failed call does not
        // wait for the lanes to stop.
        std::exit(1);
      }
      return count_key ? (*r)[count_key].size() : r->size();
    });
  });
}

// The lsof path is an option of `list_opencode_sessions`, so this calls it directly and the
// dispatcher's own time is not in the figure.
bench::ChildFigures listing_without_lsof() {
  return bench::in_child([] {
    cli_sessions::OpencodeListOptions o;
    o.lsof = "/nonexistent/lsof";
    return rounds([&] { return cli_sessions::list_opencode_sessions("/srv/app", o).size(); });
  });
}

// Each timing covers the whole process: fork, sh, sqlite3's start, opening the file and formatting
// rows that go to /dev/null. The count is therefore 0.
bench::ChildFigures sqlite3_shell(const fs::path& db_path, const fs::path& script) {
  // Put together before the fork, which leaves the child nothing to do but exec. The quotes keep a
  // path with spaces in one word.
  const std::string line = fmt::format("sqlite3 -readonly '{}' < '{}' > /dev/null", db_path.string(), script.string());
  std::vector<double> t;
  long peak = 0;
  for (int i = 0; i < kRounds + 3; ++i) {
    const double ms = bench::time_ms([&] {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      rusage ru{};
      ::wait4(pid, &status, 0, &ru);
      // `ru_maxrss` is in KiB on Linux. The largest of the 14 runs is kept, warm-up included.
      peak = std::max(peak, ru.ru_maxrss);
    });
    // Runs 0 to 2 warm the page cache, as in `rounds`, leaving 11 timings for the median.
    if (i >= 3) t.push_back(ms);
  }
  return bench::ChildFigures{bench::median(t), peak, 0};
}

std::string id_list(const std::vector<std::string>& ids) {
  // Without a list from the helper, the fallback is a single quoted literal, so the IN clauses
  // still have an operand.
  return cli_sessions::sql_session_id_list(ids).value_or("''");
}

// The listing's statements as the listing runs them for these ids and this moment.
std::string listing_script(const std::vector<std::string>& ids, std::int64_t now) {
  std::string s;
  // Two statements for each table, and LIMIT 40 applies to each table by itself. With one cost
  // lookup per id and the two tool queries below, 40 ids make 4 + 40 + 2 = 46 statements.
  for (const char* table : {"session", "session_v2"})
    s += fmt::format(
        "SELECT id, title, time_updated, model, agent, parent_id FROM {} WHERE time_archived IS NULL AND (directory = "
        "'/srv/app' OR project_id IN (SELECT id FROM project WHERE worktree = '/srv/app')) ORDER BY time_updated DESC "
        "LIMIT 40;\nSELECT parent_id, id FROM {} WHERE parent_id IS NOT NULL AND time_archived IS NULL;\n",
        table, table);
  for (const auto& id : ids)
    s += fmt::format("SELECT cost FROM session_v2 WHERE id = '{}' AND cost IS NOT NULL;\n", id);
  const auto list = id_list(ids);
  // 86,400,000 ms is 24 hours. `json_each` yields one row per content element, and `json_extract`
  // gives NULL where the path is absent, so the last condition drops text parts and tools without
  // a shell.
  s += fmt::format(
      "SELECT DISTINCT session_message.session_id, json_extract(j.value, '$.state.metadata.shellID') FROM "
      "session_message, json_each(session_message.data, '$.content') AS j WHERE session_message.session_id IN ({}) "
      "AND session_message.time_created > {} AND session_message.data LIKE '%shellID%' AND "
      "json_valid(session_message.data) AND json_extract(j.value, '$.state.metadata.shellID') IS NOT NULL;\n",
      list, now - 86'400'000);
  // 120,000 ms is two minutes. Measured from the moment of generation, that reaches the 400 rows
  // of ses_05000 (0.1 to 20 s old) and ses_04999 (60.1 to 80 s); ses_04998 starts at 120.1 s and
  // is outside.
  s += fmt::format(
      "SELECT DISTINCT session_message.session_id FROM session_message, json_each(session_message.data, "
      "'$.content') AS j WHERE session_message.session_id IN ({0}) AND session_message.time_created > {1} AND "
      "json_valid(session_message.data) AND (json_extract(j.value, '$.state.status') IN "
      "('running','pending','streaming') OR json_extract(j.value, '$.state.metadata.status') IN "
      "('running','pending','streaming'));\n",
      list, now - 120'000);
  return s;
}

// The page's statements: the newest 350 messages, their parts, the newer table, the probe.
std::string page_script() {
  // The unary plus in `+session_id` keeps SQLite from using an index on that column, so parts are
  // looked up by message: 350 messages of 10 parts, 3,500 rows instead of a walk over 100,000. The
  // probe's constant is the time of the oldest message on the page, number 9,650 of 0 to 9,999:
  // 1700000000000 + 9650 * 1000. It has to change together with `kBigMessages` or the page size.
  return "SELECT id, data, time_created FROM message WHERE session_id = 'ses_big' ORDER BY time_created DESC LIMIT "
         "350;\n"
         "SELECT message_id, data FROM part WHERE +session_id = 'ses_big' AND message_id IN (SELECT id FROM message "
         "WHERE session_id = 'ses_big' ORDER BY time_created DESC LIMIT 350) ORDER BY time_created ASC;\n"
         "SELECT id, type, data, time_created, seq FROM session_message WHERE session_id = 'ses_big' AND id NOT IN "
         "(SELECT id FROM message WHERE session_id = 'ses_big') ORDER BY seq DESC LIMIT 350;\n"
         "SELECT EXISTS(SELECT 1 FROM message WHERE session_id = 'ses_big' AND time_created < 1700009650000);\n";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("velkor-opencode-history-{}", ::getpid());
  ::setenv("HOME", root.c_str(), 1);
  // Lies under the HOME set just above, which the forked children inherit; the sqlite3 side gets
  // this path explicitly.
  const fs::path db_path = root / ".local/share/opencode/opencode.db";
  const std::int64_t now = cli_sessions::epoch_ms();
  // A root given as argument may already hold a store, which is then used as it is, with the
  // timestamps it was generated with.
  if (!fs::exists(db_path)) generate(db_path, now);

  // Taken from a real listing, so that the shell's per-session statements ask about the same
  // sessions.
  std::vector<std::string> ids;
  for (const auto& s : cli_sessions::list_opencode_sessions("/srv/app", {.lsof = "/nonexistent/lsof"}))
    ids.push_back(s.id);
  const fs::path list_sql = root / "list.sql", page_sql = root / "page.sql";
  // The clock is read again, since generating may have taken a while and the time windows count
  // back from here. The temporary stream closes at the end of the statement, so the script is
  // complete before sqlite3 reads it.
  std::ofstream(list_sql) << listing_script(ids, cli_sessions::epoch_ms());
  std::ofstream(page_sql) << page_script();

  const bench::ChildFigures bare = listing_without_lsof();
  const bench::ChildFigures shell_list = sqlite3_shell(db_path, list_sql);
  std::printf(
      "cli_list_sessions opencode, %d sessions, %d session_message rows, without lsof: %.1f ms "
      "(%zu sessions), peak %ld KiB; sqlite3 the same statements %.1f ms, peak %ld KiB; ratio %.2f "
      "(targets: < 100 ms, <= 1.2)\n",
      kSessions, kSessions * kRowsPerSession, bare.median_ms, bare.count, bare.peak_kib, shell_list.median_ms,
      shell_list.peak_kib, bare.median_ms / shell_list.median_ms);

  // lsof reads every process: 1,000 more of them, idle, for its share of a listing.
  std::vector<pid_t> idle;
  for (int i = 0; i < 1000; ++i) {
    pid_t pid = ::fork();
    // The child leaves through `_exit` or SIGKILL, neither of which flushes stdio, so report text
    // still buffered at the fork is not printed twice.
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
    // A failed fork is passed over, and the report prints `idle.size()`, the number really
    // started.
    if (pid > 0) idle.push_back(pid);
  }
  const bench::ChildFigures with_lsof =
      command("cli_list_sessions", {{"agent", "opencode"}, {"path", "/srv/app"}}, nullptr);
  // Measured while the idle processes still live, so that it meets the same process table as the
  // listing above.
  const bench::ChildFigures alone = bench::in_child([] {
    return rounds([] { return cli_sessions::daemon_open_shells(cli_sessions::opencode_daemon_pids()).size(); });
  });
  for (pid_t pid : idle) ::kill(pid, SIGKILL);
  // Reaping takes the killed processes out of the process table before the page read is timed.
  for (pid_t pid : idle) ::waitpid(pid, nullptr, 0);
  std::printf(
      "cli_list_sessions opencode through the dispatcher with lsof and %zu processes more: %.1f ms; "
      "lsof's runs alone %.1f ms (%.0f%% of the listing)\n",
      idle.size(), with_lsof.median_ms, alone.median_ms, 100.0 * alone.median_ms / with_lsof.median_ms);

  const bench::ChildFigures page =
      command("cli_read_session", {{"agent", "opencode"}, {"path", "/srv/app"}, {"sessionId", "ses_big"}}, "messages");
  const bench::ChildFigures shell_page = sqlite3_shell(db_path, page_sql);
  std::printf(
      "cli_read_session opencode, one page of a session of %d parts: %.1f ms, peak %ld KiB (%zu messages); "
      "sqlite3 the page's statements %.1f ms, peak %ld KiB; ratio %.2f\n",
      kBigMessages * 10, page.median_ms, page.peak_kib, page.count, shell_page.median_ms, shell_page.peak_kib,
      page.median_ms / shell_page.median_ms);
  // Only the temporary root made for this run is removed; a root given as argument stays, and its
  // store spares the next run the generation.
  if (argc <= 1) fs::remove_all(root);
  return 0;
}
