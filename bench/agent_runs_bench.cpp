// Two checks a chat view makes while a turn runs, on generated data in a home of their own:
// - one round of the OpenCode live poll (`opencode_live_tool_poll` with the done flag set, so it
//   runs exactly one round, the store opened and closed included) on a store of 1,000,000
//   session_message rows over 5,000 sessions and 100,000 parts, against the same statements in
//   one `sqlite3 -readonly` (its start included). Once with the output fresh (part pass, open tools,
//   message pass) and once after a silence (the 200-row tail replayed and the idle row read too).
//   Targets: under 10 ms, at most 1.5 times sqlite3.
// - `cli_finished_turn` of an id no store knows over 5,000 Codex rollouts and 2,000 Claude
//   projects (warm: the tree read once before), against `find` of the two file names it looks
//   for. Target: at most 1.2 times find.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.h"
#include "cli_sessions/cli_sessions.h"
#include "commands/cli_sessions_cmd.h"
#include "db/db.h"
#include "platform/process/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace cs = velkor::cli_sessions;
namespace process = velkor::platform::process;
using velkor::bench::median;
using velkor::bench::must;
using velkor::bench::time_ms;

namespace {

constexpr int kRounds = 15;
constexpr const char* kSession = "ses_02500";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void make_store(const fs::path& store, std::int64_t start) {
  fs::create_directories(store.parent_path());
  auto conn = velkor::db::Connection::open_shared(store);
  must(static_cast<bool>(conn), "store");
  const std::string sql = fmt::format(R"(
PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;
CREATE TABLE part (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);
CREATE INDEX part_session ON part (session_id);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);
CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, seq INTEGER, time_created INTEGER,
  data TEXT);
CREATE INDEX session_message_seq ON session_message (session_id, seq);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)
INSERT INTO session_message
SELECT printf('msg_%07d', i), printf('ses_%05d', i % 5000), CASE WHEN i % 3 = 0 THEN 'user' ELSE 'assistant' END,
  i / 5000, {0} - 1000000 + i,
  CASE WHEN i % 3 = 0 THEN '{{"content":[{{"type":"text","text":"question ' || i || '"}}]}}'
  ELSE '{{"time":{{"created":1,"completed":2}},"content":[{{"type":"text","text":"answer ' || i || '"}},'
    || '{{"type":"tool","id":"t' || i || '","name":"bash","state":{{"status":"completed","input":{{"command":"ls ' || i
    || '"}},"output":"a\nb"}}}}]}}' END
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
INSERT INTO part SELECT printf('prt_%06d', i), printf('ses_%05d', i % 5000), {0} - 100000 + i,
  '{{"type":"tool","tool":"bash","state":{{"status":"' || CASE WHEN i % 7 = 0 THEN 'running' ELSE 'completed' END
  || '","input":{{"command":"make ' || i || '"}}}}}}'
FROM n;
)",
                                      start + 200000);
  auto r = conn->exec(sql);
  must(static_cast<bool>(r), r ? "" : r.error());
}

// The poll's statements of one round as sqlite3 runs them: the cursor, the part pass, one lookup
// per open tool, the message pass, and after a silence the tail and the idle row.
std::string round_sql(std::int64_t start, bool silent) {
  std::string sql = fmt::format(
      "SELECT COALESCE(MAX(rowid), 0) FROM part WHERE session_id = '{0}';\n"
      "SELECT rowid, id, time_created, data FROM part WHERE session_id = '{0}' AND rowid > (SELECT MAX(rowid) - 40 "
      "FROM "
      "part WHERE session_id = '{0}') ORDER BY rowid ASC LIMIT 60;\n"
      "SELECT data FROM part WHERE id IN (SELECT id FROM part WHERE session_id = '{0}' AND time_created >= {1} AND "
      "data LIKE '%running%');\n"
      "SELECT data FROM session_message WHERE session_id = '{0}' AND type = 'assistant' AND time_created >= {1} ORDER "
      "BY seq DESC LIMIT 60;\n",
      kSession, start);
  if (silent) {
    sql += fmt::format(
        "SELECT id, type, data, time_created FROM session_message WHERE session_id = '{0}' AND time_created >= {1} "
        "ORDER BY seq DESC LIMIT 200;\n"
        "SELECT type, time_created FROM session_message WHERE session_id = '{0}' ORDER BY seq DESC LIMIT 1;\n",
        kSession, start);
  }
  return sql;
}

void poll_bench(const fs::path& home) {
  // Rows from the start on count for the turn: the newest 200,000 messages and all parts do.
  const std::int64_t start = now_ms() - 300000;
  make_store(home / ".local/share/opencode/opencode.db", start);
  for (bool silent : {false, true}) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < kRounds; ++i) {
      cs::PollShared shared;
      shared.session = kSession;
      shared.start_ms = start;
      shared.done.store(true);
      shared.last_output_ms.store(silent ? 0 : now_ms());
      cs::PollLimits limits;
      ours.push_back(time_ms([&] { cs::opencode_live_tool_poll(nullptr, "", shared, limits); }));
      process::Options o;
      o.input = round_sql(start, silent);
      theirs.push_back(time_ms([&] {
        auto r = process::run("sqlite3", {"-readonly", (home / ".local/share/opencode/opencode.db").string()}, o);
        must(r && r->success(), "sqlite3");
      }));
    }
    const double a = median(ours), b = median(theirs);
    std::printf("poll round (%s): %.2f ms, sqlite3 %.2f ms, ratio %.2f (targets < 10 ms, <= 1.5)\n",
                silent ? "after a silence" : "output fresh", a, b, a / b);
  }
}

void finished_turn_bench(const fs::path& home) {
  for (int i = 0; i < 2000; ++i) {
    const fs::path p = home / ".claude/projects" / fmt::format("-srv-p{:04}", i);
    fs::create_directories(p);
    std::FILE* f = std::fopen((p / fmt::format("{:08x}-0000-0000-0000-000000000000.jsonl", i)).c_str(), "w");
    std::fclose(f);
  }
  for (int i = 0; i < 5000; ++i) {
    const fs::path d =
        home / ".codex/sessions/2025" / fmt::format("{:02}", 1 + i % 12) / fmt::format("{:02}", 1 + i % 28);
    fs::create_directories(d);
    std::FILE* f = std::fopen(
        (d / fmt::format("rollout-2025-01-01T00-00-00-{:08x}-1111-2222-3333-444444444444.jsonl", i)).c_str(), "w");
    std::fclose(f);
  }
  const std::string id = "ffffffff-9999-9999-9999-999999999999";
  auto ours_once = [&] {
    auto r = velkor::commands::cli_sessions::cli_finished_turn(id, 0);
    must(r && !*r, "finished turn");
  };
  auto find_once = [&] {
    auto r = process::run("find", {(home / ".claude/projects").string(), (home / ".codex/sessions").string(), "-name",
                                   id + ".jsonl", "-o", "-name", "rollout-*-" + id + ".jsonl"});
    must(r && r->success(), "find");
  };
  ours_once();
  find_once();
  std::vector<double> ours, theirs;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(time_ms(ours_once));
    theirs.push_back(time_ms(find_once));
  }
  const double a = median(ours), b = median(theirs);
  std::printf("cli_finished_turn: %.2f ms, find %.2f ms, ratio %.2f (target <= 1.2)\n", a, b, a / b);
}

}  // namespace

int main() {
  velkor::test::TempDir home;
  velkor::test::ScopedEnv env("HOME", home.path().c_str());
  poll_bench(home.path());
  finished_turn_bench(home.path());
  return 0;
}
