// Whether an agent finished a turn, judged only from what the agents write to disk.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/history.h"
#include "cli_sessions/runs.h"
#include "db/db.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {
// Caps the wait on a lock held by an agent that is writing its store. finished_turn gives it to
// the Copilot and the OpenCode connection separately, so the two waits can add up.
constexpr std::chrono::milliseconds STORE_BUSY{1500};

bool reaches(const std::optional<std::int64_t>& ms, std::int64_t since_ms) { return ms && *ms >= since_ms; }

// The newest text of a one-column statement; none for no row or a value that is not text.
std::optional<std::string> text_row(db::Connection& conn, std::string_view sql, std::string_view id) {
  // A statement that can't be prepared, a failed step, no row and a NULL all come back as none, so
  // callers treat an unreadable table like an empty one.
  auto st = conn.prepare(sql);
  if (!st) return std::nullopt;
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return std::nullopt;
  return st->column_text(0);
}

// The parsed time is in seconds and since_ms in milliseconds, hence the conversion before
// comparing. Text that is missing or doesn't parse counts as not reached.
bool timestamp_reaches(const std::optional<std::string>& text, std::int64_t since_ms) {
  if (!text) return false;
  auto secs = parse_timestamp_secs(*text);
  return secs && secs_to_ms(*secs) >= since_ms;
}
}  // namespace

std::optional<db::Connection> open_agent_store(const fs::path& path, std::chrono::milliseconds busy) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a missing path or a
  // directory gives none before SQLite is involved.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // SQLite keeps its rollback journal, write-ahead log and shared memory under these suffixes
  // beside the database. Each may be absent, but one that exists must be a regular file, and an
  // error other than ENOENT gives up on the store.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string companion = path.string() + suffix;
    if (::stat(companion.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
  }
  auto conn = db::Connection::open_read_only(path);
  if (!conn) return std::nullopt;
  // Set before the connection is handed over, so that the caller's first statement already waits
  // on a lock instead of failing at once.
  conn->set_busy_timeout(busy);
  return std::move(*conn);
}

// Drops the fraction of a millisecond toward zero: 1.9996 s is 1999.6 ms and becomes 1999. NaN
// becomes 0, and values beyond 64 bits stop at the nearest limit, because casting such a double to
// an integer is undefined.
std::int64_t secs_to_ms(double secs) {
  if (std::isnan(secs)) return 0;
  const double ms = std::trunc(secs * 1000.0);
  // As a double this literal rounds up to 2^63, the first value that doesn't fit, so the test
  // needs >= and not >.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::int64_t> file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  // Whole milliseconds, the rest cut off: 12 s and 345,678,901 ns give 12345. Times before the
  // epoch were refused above.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

namespace {

// Whether a JSON object's time.completed is an integer that fits 64 signed bits (nlohmann keeps
// larger unsigned ones apart); its value then.
std::optional<std::int64_t> completed_ms(const nlohmann::json& v) {
  // The discarded value of a failed parse isn't an object either, so callers may pass a parse
  // result without checking it.
  if (!v.is_object()) return std::nullopt;
  auto time = v.find("time");
  if (time == v.end() || !time->is_object()) return std::nullopt;
  auto completed = time->find("completed");
  if (completed == time->end()) return std::nullopt;
  // nlohmann's is_number_integer is also true for unsigned numbers, so the second test is what
  // sends those to the range check below. A floating-point value matches neither branch and gives
  // none.
  if (completed->is_number_integer() && !completed->is_number_unsigned()) return completed->get<std::int64_t>();
  if (completed->is_number_unsigned() &&
      completed->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(completed->get<std::uint64_t>());
  }
  return std::nullopt;
}

// The tables OpenCode 1.18 writes: the session's newest message is an assistant's, completed at
// or after `since_ms`, that ended the loop (not one that asked for tools, after which another
// comes), and no tool part of its turn is still running (one that an earlier turn, ended by a
// stop, left "running" does not count).
bool message_turn_finished_in(db::Connection& conn, std::string_view session_id, std::int64_t since_ms) {
  if (!table_exists(conn, "message")) return false;
  // The id breaks ties between messages created in the same millisecond, so the choice of the
  // newest one is stable.
  auto data = text_row(
      conn, "SELECT data FROM message WHERE session_id = ?1 ORDER BY time_created DESC, id DESC LIMIT 1", session_id);
  if (!data) return false;
  // With the last argument false, malformed JSON yields a discarded value instead of an exception,
  // and the object test below turns it away.
  const auto v = nlohmann::json::parse(*data, nullptr, false);
  if (!v.is_object()) return false;
  const auto role = v.find("role");
  if (role == v.end() || !role->is_string() || *role != "assistant") return false;
  const auto done = completed_ms(v);
  if (!done || *done < since_ms) return false;
  const auto finish = v.find("finish");
  // Only these two reasons mean that the loop goes on. A message with a completion time but no
  // finish field, or one that isn't text, still counts as ended.
  if (finish != v.end() && finish->is_string() && (*finish == "tool-calls" || *finish == "unknown")) return false;
  if (table_exists(conn, "part")) {
    // The subquery finds the last user message, where the current turn starts; without one,
    // COALESCE makes the bound 0 and parts of any age from 0 on count. Both uses of ?1 are filled
    // by the single bind.
    auto st = conn.prepare(
        "SELECT time_created FROM part WHERE session_id = ?1 AND json_valid(data) AND json_extract(data, "
        "'$.state.status') IN ('running','pending') AND time_created >= (SELECT COALESCE(MAX(time_created), 0) FROM "
        "message WHERE session_id = ?1 AND json_valid(data) AND json_extract(data, '$.role') = 'user')");
    // A part table without these columns holds no running part that could be read.
    if (!st) return true;
    st->bind(1, session_id);
    const auto stopped = session_stopped_at(session_id);
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      // With a stop at 5000, a part created at 5000 is passed over and one at 5001 keeps the turn
      // unfinished. A creation time that isn't an integer can't be placed before the stop, so that
      // part counts as running.
      const bool before_stop =
          stopped && st->column_type(0) == db::ColumnType::Integer && st->column_int64(0) <= *stopped;
      if (!before_stop) return false;
    }
  }
  return true;
}

}  // namespace

bool turn_finished_in(db::Connection& conn, std::string_view session_id, std::int64_t since_ms) {
  // Without a session_message table the message tables decide alone. With one, either layout may
  // prove the turn finished, so a no from the first is followed by a look at the second.
  if (!table_exists(conn, "session_message")) return message_turn_finished_in(conn, session_id, since_ms);
  if (message_turn_finished_in(conn, session_id, since_ms)) return true;
  {
    auto st =
        conn.prepare("SELECT type, time_created FROM session_message WHERE session_id = ?1 ORDER BY seq DESC LIMIT 1");
    if (!st) return false;
    st->bind(1, session_id);
    auto row = st->step();
    if (!row || !*row) return false;
    if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Integer) return false;
    // Here the idle row carries the time test: it must be the session's last row by seq and no
    // older than since_ms.
    if (st->column_text(0) != "idle" || st->column_int64(1) < since_ms) return false;
  }
  auto data =
      text_row(conn,
               "SELECT data FROM session_message WHERE session_id = ?1 AND type = 'assistant' ORDER BY seq DESC "
               "LIMIT 1",
               session_id);
  if (!data) return false;
  // Only the presence of a completion time matters, not its value: with since_ms 1000, an idle row
  // at 2000 and a message completed at 900, the turn is finished.
  return completed_ms(nlohmann::json::parse(*data, nullptr, false)).has_value();
}

bool copilot_turn_finished_in(db::Connection& conn, std::string_view session_id, std::int64_t since_ms) {
  // An old or unreadable time in turns isn't final; the session's own updated_at is tried next and
  // then decides.
  if (table_exists(conn, "turns") &&
      timestamp_reaches(
          text_row(conn, "SELECT timestamp FROM turns WHERE session_id = ?1 ORDER BY turn_index DESC LIMIT 1",
                   session_id),
          since_ms)) {
    return true;
  }
  if (table_exists(conn, "sessions")) {
    return timestamp_reaches(text_row(conn, "SELECT updated_at FROM sessions WHERE id = ?1", session_id), since_ms);
  }
  return false;
}

// Asks each agent's traces in turn and stops at the first that reaches since_ms, as the caller
// names no agent. For transcript files the modification time alone is the evidence, their content
// isn't read here; databases come last.
bool finished_turn(std::string_view session_id, std::int64_t since_ms) {
  auto file_reaches = [&](const std::optional<fs::path>& file) {
    return file && reaches(file_mtime_ms(*file), since_ms);
  };
  if (file_reaches(agy_find_native_transcript_file(session_id))) return true;
  {
    const auto index = agy_index_read_at(agy_index_path());
    auto it = index.find(std::string(session_id));
    if (it != index.end() && secs_to_ms(it->second.updated_at) >= since_ms) return true;
  }
  // Each finder refuses an unsafe id itself.
  if (file_reaches(find_claude_file(session_id))) return true;
  if (file_reaches(find_codex_file(session_id))) return true;
  if (file_reaches(find_cline_file(session_id))) return true;
  if (file_reaches(find_copilot_session_file(session_id))) return true;
  const fs::path home = bin_resolver::home_dir();
  if (auto copilot = open_agent_store(home / ".copilot" / "session-store.db", STORE_BUSY)) {
    if (copilot_turn_finished_in(*copilot, session_id, since_ms)) return true;
  }
  // The last source, so its answer is returned as it is, whereas a no from the Copilot store above
  // lets the search go on.
  if (auto opencode = open_agent_store(opencode_db_path(), STORE_BUSY)) {
    return turn_finished_in(*opencode, session_id, since_ms);
  }
  return false;
}

}  // namespace velkor::cli_sessions
