// OpenCode's sessions of a folder from its store, and whether OpenCode still works in them.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "db/db.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

// Must agree with the LIMIT 40 in the session queries, which holds for each table: up to 80 merged
// rows are sorted and then cut to this.
constexpr std::size_t LISTED = 40;
constexpr std::size_t TITLE_CHARS = 90;
// OpenCode writes its store while it runs; a reader waits this long for its lock, then gives up.
constexpr std::chrono::milliseconds STORE_BUSY{1500};
// 24 hours: how far back a message may have started a background shell that is still looked for.
constexpr std::int64_t SHELL_WINDOW_MS = 86'400'000;
// Two minutes: a tool marked as running whose row is older than this no longer counts as work in
// progress.
constexpr std::int64_t TOOL_WINDOW_MS = 120'000;
// Already quoted, to be placed straight inside an SQL IN (...); a new status needs its own quotes.
constexpr std::string_view ACTIVE_STATUSES = "'running','pending','streaming'";

// One bounded run of lsof; its standard output, or nothing when it could not start, failed or
// outlived its bound (a hung lsof must not hold a worker).
std::optional<std::string> run_lsof(const std::vector<std::string>& args, const OpencodeListOptions& options) {
  const std::string program = options.lsof ? *options.lsof : bin_resolver::command("lsof").program;
  platform::process::Options o;
  o.timeout = options.lsof_timeout;
  o.max_out = std::size_t{16} << 20;
  o.grace = std::chrono::milliseconds(100);
  auto run = platform::process::run(program, args, o);
  if (!run || run->timed_out || !run->success()) return std::nullopt;
  return platform::utf8_lossy(run->out);
}

// Calls f for each line without its newline. Blank lines inside the text are passed on, a last
// line without a newline counts, and "a\n" gives one call, not two.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    f(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

}  // namespace

std::optional<db::Connection> open_opencode_store(const fs::path& db_path) {
  return open_agent_store(db_path, STORE_BUSY);
}

// The template must select id, title, time_updated, model, agent and parent_id in that order, as
// the columns are read by position, and take the key as ?1. `session` is required and its failure
// gives nothing; `session_v2` is optional and its failure leaves the older rows standing. The
// result is not sorted, so callers sort it.
std::optional<std::vector<CliSession>> opencode_session_rows(db::Connection& conn, std::string_view sql_template,
                                                             std::string_view key, bool children) {
  std::vector<CliSession> merged;
  std::map<std::string, std::size_t, std::less<>> at;
  for (const std::string_view table : {"session", "session_v2"}) {
    const bool newer = table == "session_v2";
    if (newer && !table_exists(conn, table)) continue;
    // The table name is one of the two literals above, never outside input.
    std::string sql(sql_template);
    // Seven is the length of "{table}"; the names put in do not contain that mark, so the loop
    // ends.
    for (auto p = sql.find("{table}"); p != std::string::npos; p = sql.find("{table}")) sql.replace(p, 7, table);
    auto st = conn.prepare(sql);
    if (!st) {
      if (newer) continue;
      return std::nullopt;
    }
    st->bind(1, key);
    // Rows are gathered per table and merged only after the last one was read, so a table that
    // fails halfway adds nothing.
    std::vector<CliSession> rows;
    bool failed = false;
    for (;;) {
      auto row = st->step();
      if (!row) {
        failed = true;
        break;
      }
      if (!*row) break;
      using db::ColumnType;
      const auto parent_type = st->column_type(5);
      // A row of unexpected types is skipped alone, without failing the table. A null parent is
      // accepted only when top-level sessions are wanted too.
      if (st->column_type(0) != ColumnType::Text || st->column_type(1) != ColumnType::Text ||
          st->column_type(2) != ColumnType::Integer ||
          (parent_type != ColumnType::Text && (children || parent_type != ColumnType::Null)))
        continue;
      CliSession s;
      s.id = st->column_text(0);
      const std::string title = st->column_text(1);
      const std::string_view untitled = children ? "OpenCode subagent" : "OpenCode session";
      s.title = truncate(title.empty() ? untitled : std::string_view(title), TITLE_CHARS);
      // Stored in milliseconds, kept in seconds: 1500 becomes 1.5.
      s.updated_at = static_cast<double>(st->column_int64(2)) / 1000.0;
      if (st->column_type(3) == ColumnType::Text) s.model = opencode_model_label(st->column_text(3));
      if (parent_type == ColumnType::Text) s.parent_id = st->column_text(5);
      // A top-level session is always labelled "opencode", whatever its agent column says; a child
      // keeps the name of its own agent.
      if (!children && !s.parent_id) s.agent = "opencode";
      else if (st->column_type(4) == ColumnType::Text) s.agent = st->column_text(4);
      rows.push_back(std::move(s));
    }
    if (failed) {
      if (newer) continue;
      return std::nullopt;
    }
    for (auto& s : rows) {
      // The newer table replaces a row in place: A and B from `session`, then B and C from
      // `session_v2`, give A, the newer B, C. Within one pass over `session` the first row of an
      // id stays.
      const auto same = at.find(s.id);
      if (same == at.end()) {
        at.emplace(s.id, merged.size());
        merged.push_back(std::move(s));
      } else if (newer) {
        merged[same->second] = std::move(s);
      }
    }
  }
  return merged;
}

std::vector<CliSession> list_opencode_sessions(std::string_view folder, const OpencodeListOptions& options) {
  auto conn = open_opencode_store(opencode_db_path());
  if (!conn) return {};
  return list_opencode_sessions_in(*conn, folder, options);
}

// Sessions are picked, sorted and cut first, and only the ones left are given child counts, costs
// and a running mark. Failing to read the sessions empties the result; a failure in the later
// steps only leaves a detail out.
std::vector<CliSession> list_opencode_sessions_in(db::Connection& conn, std::string_view folder,
                                                  const OpencodeListOptions& options) {
  // With a `project` table, sessions whose project has this folder as its worktree are listed too,
  // even if their own directory differs. The table has to be looked for beforehand, since a query
  // naming a missing one cannot be prepared.
  const bool has_project = table_exists(conn, "project");
  const std::string_view sql =
      has_project ? "SELECT id, title, time_updated, model, agent, parent_id FROM {table} WHERE time_archived IS NULL "
                    "AND (directory = ?1 OR project_id IN (SELECT id FROM project WHERE worktree = ?1)) ORDER BY "
                    "time_updated DESC LIMIT 40"
                  : "SELECT id, title, time_updated, model, agent, parent_id FROM {table} WHERE directory = ?1 AND "
                    "time_archived IS NULL ORDER BY time_updated DESC LIMIT 40";
  auto rows = opencode_session_rows(conn, sql, folder, /*children=*/false);
  if (!rows) return {};
  auto list = std::move(*rows);
  sort_sessions_newest_first(list);
  if (list.size() > LISTED) list.resize(LISTED);

  const bool has_v2 = table_exists(conn, "session_v2");
  // Subagent sessions anywhere in the store, each (parent, child) pair once over both tables.
  std::map<std::string, std::set<std::string>, std::less<>> children;
  for (const std::string_view table : {"session", "session_v2"}) {
    if (table == "session_v2" && !has_v2) continue;
    auto st = conn.prepare(
        fmt::format("SELECT parent_id, id FROM {} WHERE parent_id IS NOT NULL AND time_archived IS NULL", table));
    if (!st) continue;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Text) continue;
      // A set per parent, so a child stored in both tables counts once.
      children[st->column_text(0)].insert(st->column_text(1));
    }
  }
  for (auto& s : list)
    if (const auto c = children.find(s.id); c != children.end())
      s.child_count = static_cast<std::int64_t>(c->second.size());

  // The cost: `session_v2`'s where it holds one, else `session`'s (the table OpenCode 1.18 writes).
  for (const std::string_view table : {"session_v2", "session"}) {
    if (list.empty() || (table == "session_v2" && !has_v2)) continue;
    auto st = conn.prepare(fmt::format("SELECT cost FROM {} WHERE id = ?1 AND cost IS NOT NULL", table));
    if (!st) continue;
    for (auto& s : list) {
      if (s.cost) continue;
      // One statement serves all sessions; it must be reset before it can take the next id.
      st->reset();
      st->bind(1, std::string_view(s.id));
      auto row = st->step();
      if (row && *row && st->column_type(0) != db::ColumnType::Null) s.cost = st->column_double(0);
    }
  }

  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const auto& s : list) ids.push_back(s.id);
  // Read once, so that the shell window and the tool window end at the same moment.
  const std::int64_t now = epoch_ms(options.clock);
  std::vector<ShellPair> shells;
  if (!ids.empty()) shells = session_background_shell_ids_in(conn, ids, now - SHELL_WINDOW_MS);
  std::set<std::string> open;
  // Starting lsof is the slow part, so it runs only if a recent message names a shell. An lsof
  // failure leaves the set empty, and then no session counts as running because of a shell.
  if (!shells.empty()) open = daemon_open_shells(opencode_daemon_pids(options), options);
  const auto running = ids.empty() ? std::set<std::string>() : opencode_running_ids_in(conn, ids, now, shells, open);
  for (auto& s : list) s.running = running.contains(s.id);
  return list;
}

// Unsafe ids are dropped rather than escaped, and nothing comes back when none is left, so callers
// skip their query. The ids "s1" and "a'b" give 's1' alone.
std::optional<std::string> sql_session_id_list(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!is_safe_session_id(id)) continue;
    if (!out.empty()) out += ',';
    // A safe id is letters, digits, ".", "_" and "-" only: quoted as it is, it stays one literal.
    out += '\'';
    out += id;
    out += '\'';
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Pairs each session with the shell ids its messages since since_ms mention. json_each yields a
// row per content element, so one message can name several shells, and DISTINCT folds repeats.
std::vector<ShellPair> session_background_shell_ids_in(db::Connection& conn, const std::vector<std::string>& ids,
                                                       std::int64_t since_ms) {
  std::vector<ShellPair> out;
  if (!table_exists(conn, "session_message")) return out;
  const auto list = sql_session_id_list(ids);
  if (!list) return out;
  auto st = conn.prepare(fmt::format(
      "SELECT DISTINCT session_message.session_id, json_extract(j.value, '$.state.metadata.shellID') FROM "
      "session_message, json_each(session_message.data, '$.content') AS j WHERE session_message.session_id IN ({}) "
      "AND session_message.time_created > ?1 AND session_message.data LIKE '%shellID%' AND "
      "json_valid(session_message.data) AND json_extract(j.value, '$.state.metadata.shellID') IS NOT NULL",
      *list));
  if (!st) return out;
  st->bind(1, since_ms);
  for (;;) {
    auto row = st->step();
    // An error ends the reading like the last row does; the pairs found so far are kept.
    if (!row || !*row) break;
    if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Text) continue;
    std::string shell = st->column_text(1);
    if (text::trim(shell).empty()) continue;
    out.emplace_back(st->column_text(0), std::move(shell));
  }
  return out;
}

std::vector<std::uint32_t> opencode_daemon_pids(const OpencodeListOptions& options) {
  std::vector<std::uint32_t> pids;
  // The -a makes lsof join its conditions; without it, every opencode process and every TCP
  // listener would be listed. -F p asks for process ids in lines such as "p4321".
  const auto out = run_lsof({"-c", "opencode", "-a", "-iTCP", "-sTCP:LISTEN", "-F", "p"}, options);
  if (!out) return pids;
  each_line(*out, [&](std::string_view line) {
    if (line.starts_with('p')) line.remove_prefix(1);
    line = text::trim(line);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    // The number must fill the whole line, so "p4321" gives 4321 while a line for another field is
    // ignored.
    if (!line.empty() && ec == std::errc() && p == line.data() + line.size()) pids.push_back(v);
  });
  return pids;
}

std::set<std::string> daemon_open_shells(const std::vector<std::uint32_t>& pids, const OpencodeListOptions& options) {
  std::set<std::string> shells;
  // Without daemons there is nothing to ask, and lsof would be given an empty -p list.
  if (pids.empty()) return shells;
  std::string joined;
  for (const auto pid : pids) {
    if (!joined.empty()) joined += ',';
    joined += std::to_string(pid);
  }
  const auto out = run_lsof({"-p", joined, "-F", "n"}, options);
  if (!out) return shells;
  each_line(*out, [&](std::string_view line) {
    if (line.starts_with('n')) line.remove_prefix(1);
    // An open output file is the sign of a live shell: "n/tmp/shell/abc.out" gives "abc", which is
    // later compared with the shellID from the messages.
    if (line.find("/shell/") == std::string_view::npos || !line.ends_with(".out")) return;
    const std::string stem = fs::path(std::string(line)).stem().string();
    if (!stem.empty()) shells.insert(stem);
  });
  return shells;
}

namespace {

// The last stop of each session in epoch milliseconds, kept in memory only. Both fields are used
// together: hold mu for every access to at.
struct StoppedSessions {
  std::mutex mu;
  std::map<std::string, std::int64_t, std::less<>> at;
};
StoppedSessions& stopped_sessions() {
  // Never deleted on purpose of order: threads still running while the process exits can go on
  // using it, as no static destructor takes it away.
  static auto* s = new StoppedSessions;
  return *s;
}
constexpr std::size_t kStoppedKept = 1024;

// Rows of (session id, time made): a session each row's part or message holds, unless the row was
// made before the session's last stop.
void insert_unless_stopped(db::Statement& st, std::set<std::string>& running) {
  for (;;) {
    auto row = st.step();
    if (!row || !*row) break;
    if (st.column_type(0) != db::ColumnType::Text) continue;
    std::string id = st.column_text(0);
    const auto stopped = session_stopped_at(id);
    // A row made at the very moment of the stop belongs to the stopped work: with a stop at 5000,
    // a row of 5000 is passed over and one of 5001 counts. A row whose time is not an integer
    // cannot be compared and counts as running.
    if (stopped && st.column_type(1) == db::ColumnType::Integer && st.column_int64(1) <= *stopped) continue;
    running.insert(std::move(id));
  }
}

}  // namespace

void note_stopped_session(std::string_view session_id, std::int64_t stopped_ms) {
  auto& s = stopped_sessions();
  std::lock_guard lock(s.mu);
  // A known session is updated before the size is looked at, so stopping it again never pushes
  // another one out.
  if (auto it = s.at.find(session_id); it != s.at.end()) {
    it->second = stopped_ms;
    return;
  }
  // Bounded: the oldest stop goes first.
  if (s.at.size() >= kStoppedKept) {
    // Oldest goes by stop time, not by when it was added; the scan covers at most kStoppedKept
    // entries.
    auto oldest =
        std::min_element(s.at.begin(), s.at.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    s.at.erase(oldest);
  }
  s.at.emplace(std::string(session_id), stopped_ms);
}

std::optional<std::int64_t> session_stopped_at(std::string_view session_id) {
  auto& s = stopped_sessions();
  std::lock_guard lock(s.mu);
  auto it = s.at.find(session_id);
  if (it == s.at.end()) return std::nullopt;
  return it->second;
}

// Joins three signs of work: active tools in `part`, active tools in `session_message`, and shells
// whose output file is still open. One is enough, and a table that is absent or cannot be read
// adds nothing.
std::set<std::string> opencode_running_ids_in(db::Connection& conn, const std::vector<std::string>& ids,
                                              std::int64_t now_ms, const std::vector<ShellPair>& shells,
                                              const std::set<std::string>& open_shells) {
  std::set<std::string> running;
  const auto list = sql_session_id_list(ids);
  if (!list) return running;
  // A tool part still running, in the `part` table OpenCode 1.18 writes, made in the session's
  // newest turn: one an earlier turn left running (its agent was ended in it) holds nothing.
  if (table_exists(conn, "part")) {
    // A turn starts at the session's latest user message: with one at 200, a part of 100 still
    // marked running is left out. COALESCE gives 0 when there is no user message, so all parts
    // pass; without a `message` table the condition is dropped.
    const std::string newest_turn =
        table_exists(conn, "message")
            ? " AND part.time_created >= (SELECT COALESCE(MAX(m.time_created), 0) FROM message m WHERE m.session_id "
              "= part.session_id AND json_valid(m.data) AND json_extract(m.data, '$.role') = 'user')"
            : "";
    if (auto st = conn.prepare(fmt::format(
            "SELECT session_id, time_created FROM part WHERE session_id IN ({0}) AND time_updated > ?1 AND "
            "json_valid(data) AND json_extract(data, '$.type') = 'tool' AND (json_extract(data, '$.state.status') "
            "IN ({1}) OR json_extract(data, '$.state.metadata.status') IN ({1})){2}",
            *list, ACTIVE_STATUSES, newest_turn))) {
      // The window goes by the last update here, so a long tool that keeps writing stays in it;
      // the query on `session_message` goes by creation time instead.
      st->bind(1, now_ms - TOOL_WINDOW_MS);
      insert_unless_stopped(*st, running);
    }
  }
  // The background shells are read from `session_message` alone.
  if (!table_exists(conn, "session_message")) return running;
  auto st = conn.prepare(
      fmt::format("SELECT session_message.session_id, session_message.time_created FROM session_message, "
                  "json_each(session_message.data, '$.content') AS j WHERE session_message.session_id IN ({0}) AND "
                  "session_message.time_created > ?1 AND json_valid(session_message.data) AND (json_extract(j.value, "
                  "'$.state.status') IN ({1}) OR json_extract(j.value, '$.state.metadata.status') IN ({1}))",
                  *list, ACTIVE_STATUSES));
  if (st) {
    st->bind(1, now_ms - TOOL_WINDOW_MS);
    insert_unless_stopped(*st, running);
  }
  // Neither the two-minute window nor the last stop applies to shells: a silent one may run for
  // hours, and its open file is the proof that it lives.
  for (const auto& [session, shell] : shells)
    if (open_shells.contains(shell) && is_safe_session_id(session)) running.insert(session);
  return running;
}

}  // namespace velkor::cli_sessions
