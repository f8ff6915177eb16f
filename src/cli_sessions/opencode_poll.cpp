// The tools of a running OpenCode turn, read from OpenCode's own store while the CLI works: its
// output shows a call only once it is done, the store while it runs.
#include <signal.h>

#include <algorithm>
#include <thread>

#include "bridge/json_read.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "db/db.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

// Follows one turn by polling the store and turning tool rows into "start" and "end" events.
// `opencode_live_tool_poll` waits for the session id, then opens the store for each round, in
// which `Poll` reads new part rows, rereads the tools still open and scans the message rows. The
// `seen` record in `PollShared` lets the first side to report an id win, so events are not
// doubled. Once the CLI's output has been quiet long enough, finished messages are replayed into
// the shared tail, and an idle or stalled session has its process group killed. Setting `done`
// leads to one last round before the open tools are closed.
constexpr std::size_t MCP_DETAIL_CHARS = 4000;

// The view points into the text held by `state`, so the parsed document must outlive it.
std::optional<std::string_view> status_of(const Json* state) {
  if (const auto* s = text_member(state, "status")) return std::string_view(*s);
  return std::nullopt;
}

// The raw name: `first` when present (its text, else "tool"), else `second`'s text, else "tool".
std::string raw_name(const Json& obj, const char* first, const char* second) {
  if (const Json* v = member(&obj, first)) return v->is_string() ? v->get<std::string>() : std::string("tool");
  if (const auto* t = text_member(&obj, second)) return *t;
  return "tool";
}

// Expects lowercase text. The bare word "ask" must match whole, so "task" is not caught, while
// "askuserquestion" matches through "askuser".
bool ask_like(std::string_view lower) {
  return lower == "question" || lower == "ask" || lower.find("ask_user") != std::string_view::npos ||
         lower.find("askuser") != std::string_view::npos;
}

struct OpenTool {
  std::string id;
  std::string label;
  std::string detail;
};

// Holds what one poll remembers between rounds. Its own fields are used without a lock, so one
// thread must drive it; what it shares goes through `sh_`, which must outlive it.
class Poll {
 public:
  Poll(const AppHandle* app, std::string rid, PollShared& sh, std::string session)
      : app_(app), rid_(std::move(rid)), sh_(sh), session_(std::move(session)), newest_(sh.start_ms) {}

  // One round; false when the poll stopped the turn.
  bool round(db::Connection& conn) {
    // A negative cursor has not been placed yet. It starts 40 rowids below the newest part, so
    // with a top of 100 rows from 61 on are read and tools begun before the first round are
    // caught. An empty session gives -40, so the next round places it again.
    if (cursor_ < 0) {
      auto top =
          conn.query_value<std::int64_t>("SELECT COALESCE(MAX(rowid), 0) FROM part WHERE session_id = ?1", session_);
      cursor_ = (top ? *top : 0) - 40;
    }
    // The order matters: parts found here join `open_` and are reread at once by `open_tools`, and
    // `message_pass` then matches its rows against that same list by id.
    part_pass(conn);
    open_tools(conn);
    if (table_exists(conn, "session_message")) message_pass(conn);
    const std::int64_t quiet = epoch_ms() - sh_.last_output_ms.load();
    // For whole milliseconds this means at least `quiet_ms`. The store's idle mark is consulted
    // only after that silence.
    if (quiet > limits_->quiet_ms - 1) {
      if (table_exists(conn, "session_message")) {
        auto tail = opencode_store_tail_in(conn, session_, sh_.start_ms);
        // Replaying comes before both stop checks, so finished messages are delivered even when
        // this round ends the turn, and `newest_` is up to date for the stall check.
        replay(tail);
        if (tail.idle && *tail.idle) return false;
      }
      // Silence in the output is not enough for a stall: the newest replayed row, or the turn's
      // start if there is none, must be at least `stall_ms` old too.
      if (quiet > limits_->stall_ms - 1 && epoch_ms() - newest_ >= limits_->stall_ms) return false;
    }
    return true;
  }

  // The tools still open when the turn ends are closed as done, but for a turn the user stopped:
  // OpenCode never finished them, and the turn's end says it was stopped.
  void close_all() {
    const bool stopped = sh_.run && run_stopped(*sh_.run);
    if (!stopped)
      for (const auto& t : open_) end_once(t.id, std::nullopt, true, std::nullopt);
    open_.clear();
  }

  // Must be set before the first `round`, which dereferences it.
  const PollLimits* limits_ = nullptr;

 private:
  static std::int64_t epoch_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
  }

  void emit(std::string_view op, const std::string& id, const std::optional<std::string>& delta,
            const std::optional<std::string>& tool, std::optional<bool> success,
            const std::optional<std::string>& output, std::string_view kind = "tool") const {
    // Without an app no event goes out, but ids, open tools and the tail are still tracked, so the
    // turn can still be stopped.
    if (app_ != nullptr) stream_event(*app_, rid_, kind, op, id, delta, tool, success, output, std::nullopt);
  }

  // The lock is released on return, so the answer may be out of date at once. Whether to emit is
  // therefore decided by what `start` and `end` on the shared record return.
  bool seen(const std::string& id) const {
    std::lock_guard lock(sh_.seen->mu);
    return sh_.seen->ids.contains(id);
  }
  bool has_ended(const std::string& id) const {
    std::lock_guard lock(sh_.seen->mu);
    return sh_.seen->ended.contains(id);
  }
  // The output may have ended the part already (its line comes once the tool is done).
  void end_once(const std::string& id, const std::optional<std::string>& delta, std::optional<bool> success,
                const std::optional<std::string>& output) const {
    if (sh_.seen->end(id)) emit("end", id, delta, std::nullopt, success, output);
  }

  void part_pass(db::Connection& conn) {
    // At most 60 rows are read in a pass; a longer backlog is worked off over later rounds, since
    // the cursor remembers the place.
    auto st = conn.prepare(
        "SELECT rowid, id, time_created, data FROM part WHERE session_id = ?1 AND rowid > ?2 ORDER BY rowid ASC LIMIT "
        "60");
    if (!st) return;
    st->bind(1, std::string_view(session_));
    st->bind(2, cursor_);
    std::vector<OpenTool> fresh;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      // A row is read whole or not at all; one that cannot be read still moves the cursor, so that
      // 60 of them can never hold the pass at one place.
      if (st->column_type(0) == db::ColumnType::Integer) cursor_ = std::max(cursor_, st->column_int64(0));
      if (st->column_type(0) != db::ColumnType::Integer || st->column_type(1) != db::ColumnType::Text ||
          st->column_type(2) != db::ColumnType::Integer || st->column_type(3) != db::ColumnType::Text) {
        continue;
      }
      // The starting cursor reaches back into earlier turns, and this test drops their rows.
      if (st->column_int64(2) < sh_.start_ms) continue;
      auto data = bridge::parse_json(st->column_text(3));
      if (!data) continue;
      const auto* type = text_member(&*data, "type");
      if (!type || *type != "tool") continue;
      const std::string id = st->column_text(1);
      auto part = live_tool_from_part(*data);
      if (sh_.seen->start(id)) emit("start", id, part.detail, part.label, std::nullopt, std::nullopt);
      // The output may have ended the tool before this row was read; adding it to `open_` would
      // only track a finished tool.
      if (has_ended(id)) continue;
      // This tests whether there is a verdict, not what it is: a failed tool holds false and still
      // ends, while a running one holds nothing and is kept for rereading.
      if (!part.success) fresh.push_back(OpenTool{id, part.label, part.detail});
      else end_once(id, std::nullopt, part.success, part.output);
    }
    open_.insert(open_.end(), fresh.begin(), fresh.end());
  }

  // The cursor has already moved past these rows, so changes to them are found by id. A tool whose
  // row cannot be read now stays open and is tried again next round.
  void open_tools(db::Connection& conn) {
    std::vector<bool> ended(open_.size(), false);
    for (std::size_t i = 0; i < open_.size(); ++i) {
      auto& t = open_[i];
      auto st = conn.prepare("SELECT data FROM part WHERE id = ?1");
      if (!st) continue;
      st->bind(1, std::string_view(t.id));
      auto row = st->step();
      if (!row || !*row || st->column_type(0) != db::ColumnType::Text) continue;
      auto data = bridge::parse_json(st->column_text(0));
      if (!data) continue;
      auto part = live_tool_from_part(*data);
      const auto status = status_of(member(&*data, "state"));
      if (!status || status->empty() || *status == "running" || *status == "pending") {
        // A repeated "start" with the same id carries the fuller detail as the input grows. It is
        // sent only on a change, so unchanged rows stay silent.
        if (!part.detail.empty() && part.detail != t.detail) {
          emit("start", t.id, part.detail, t.label, std::nullopt, std::nullopt);
          t.detail = part.detail;
        }
        continue;
      }
      // Here the status is neither empty, running nor pending, so the tool is over. Only these two
      // words count as success; "error", for one, ends it as failed.
      const bool ok = *status == "completed" || *status == "success";
      end_once(t.id, part.detail, ok, part.output);
      ended[i] = true;
    }
    // Going backwards keeps the remaining indices in step with `ended`: with tools 0 and 2 done, 2
    // is erased first and 0 is still in place.
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (ended[i]) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  void message_pass(db::Connection& conn) {
    for (auto& row : opencode_live_v2_tools_in(conn, session_, sh_.start_ms)) {
      const bool was_seen = seen(row.id);
      auto entry = std::find_if(open_.begin(), open_.end(), [&](const OpenTool& t) { return t.id == row.id; });
      if (entry != open_.end()) {
        // As with parts, only the presence of a verdict counts, so a failed tool takes the other
        // branch and is closed.
        if (!row.success) {
          if (!row.detail.empty() && row.detail != entry->detail) {
            emit("start", row.id, row.detail, row.label, std::nullopt, std::nullopt);
            entry->detail = row.detail;
          }
        } else {
          end_once(row.id, row.detail, row.success, row.output);
          open_.erase(entry);
        }
        continue;
      }
      // A tool that is not open here but already seen was reported by the output or has ended, so
      // it is left alone. The call to `start` settles the case where the output reports it in
      // between.
      if (was_seen || !sh_.seen->start(row.id)) continue;
      emit("start", row.id, row.detail, row.label, std::nullopt, std::nullopt);
      if (!row.success) open_.push_back(OpenTool{row.id, row.label, row.detail});
      else end_once(row.id, std::nullopt, row.success, row.output);
    }
  }

  void replay(const StoreTail& tail) {
    for (const auto& row : tail.rows) {
      // Each quiet round reads the same tail again; this set lets a row through once.
      if (!replayed_.insert(row.id).second) continue;
      newest_ = std::max(newest_, row.time_ms);
      std::lock_guard lock(sh_.tail_mu);
      for (std::size_t i = 0; i < row.messages.size(); ++i) {
        const auto& m = row.messages[i];
        // Skipped messages still use up their index, so the ids built below depend only on a
        // message's place in its row: the third message of row "abc" is "v2:abc:2".
        if (m.role == "user") continue;
        std::string kind = "assistant";
        if (m.kind == KIND_TOOL) kind = "tool";
        else if (m.kind == KIND_THINKING) kind = "thinking";
        else if (m.kind == KIND_ASK || m.kind == "compaction" || m.kind == KIND_COMPACTION_SUMMARY) continue;
        CliContinueStep step{kind,         m.content,    std::nullopt,
                             std::nullopt, std::nullopt, "v2:" + row.id + ":" + std::to_string(i)};
        if (kind == "tool") {
          step.tool = m.tool.value_or("tool");
          step.success = m.success;
          step.output = m.output;
          emit("start", *step.id, step.content, step.tool, std::nullopt, std::nullopt, "tool");
          // A tool message without a verdict gets a "start" alone. Text and thinking, in the other
          // branch, are complete when stored and get both events together.
          if (step.success) emit("end", *step.id, step.content, std::nullopt, step.success, step.output, "tool");
        } else {
          emit("start", *step.id, step.content, std::nullopt, std::nullopt, std::nullopt, kind);
          emit("end", *step.id, std::nullopt, std::nullopt, true, std::nullopt, kind);
        }
        // The move comes last because the events above still read the step.
        sh_.tail.push_back(std::move(step));
      }
    }
  }

  const AppHandle* app_;
  std::string rid_;
  PollShared& sh_;
  std::string session_;
  std::int64_t cursor_ = -1;
  std::vector<OpenTool> open_;
  // Ids of the message rows already replayed, kept apart from the shared record of tool ids.
  std::unordered_set<std::string> replayed_;
  std::int64_t newest_;
};

// Ends the turn as its stop does: the group is signalled only under the run's lock while its
// leader is not reaped, so a reused id is never hit.
void stop_turn(PollShared& sh) {
  if (sh.run) {
    std::lock_guard lock(sh.run->mu);
    // The negative id addresses the whole process group, so the CLI's children die too. The lower
    // bound matters: 0 would signal the poller's own group, and -1 every process it may signal.
    if (!sh.run->reaped && sh.run->pid >= 2) ::kill(-sh.run->pid, SIGKILL);
  }
  sh.done.store(true);
}

}  // namespace

// Works out label, detail, verdict and output for one stored part. The steps build on each other:
// the plain detail is set first, then replaced for MCP tools, then emptied if it says nothing, and
// recognised MCP requests override both label and detail last.
LiveToolPart live_tool_from_part(const Json& part) {
  const std::string raw = raw_name(part, "tool", "name");
  const Json* state = member(&part, "state");
  LiveToolPart out;
  out.label = tool_label(raw);
  const std::string lower = text::lower(out.label);
  const bool ask = ask_like(lower);
  const Json* input = member(state, "input");
  // A question keeps its whole input as compact JSON and skips the clean-up below, so an empty
  // object stays "{}" instead of becoming empty.
  if (ask) out.detail = input ? compact_sorted(*input) : std::string();
  else out.detail = tool_state_fields(state, raw);
  if (lower.find("mcp") != std::string::npos && input) {
    const std::string pretty = pretty_sorted(*input);
    if (!text::trim(pretty).empty()) out.detail = truncate_chars(pretty, MCP_DETAIL_CHARS);
  }
  out.success = tool_status_success(status_of(state));
  // Must run before the label may turn into "mcp" below, as the output is read with the tool's own
  // label.
  out.output = tool_output_text(state, out.label);
  if (!ask) {
    const auto trimmed = text::trim(out.detail);
    // An empty object or list tells the user nothing. Clearing it also keeps `open_tools` from
    // sending it as an update, since that needs a detail that is not empty.
    if (trimmed.empty() || trimmed == "{}" || trimmed == "[]") out.detail.clear();
    if (auto calls = mcp_requests_from_tool(raw, state)) {
      std::optional<std::string> code;
      if (const auto* c = text_member(input, "code")) code = *c;
      out.detail = mcp_request_text(*calls, code);
      out.label = "mcp";
    }
  }
  return out;
}

// Lists the tool calls inside the turn's assistant messages, finished or not, oldest message
// first. Messages that do not parse are skipped one by one, and a failed query gives an empty
// list.
std::vector<LiveToolRow> opencode_live_v2_tools_in(db::Connection& conn, std::string_view session_id,
                                                   std::int64_t start_ms) {
  std::vector<std::string> texts;
  {
    auto st = conn.prepare(
        "SELECT data FROM session_message WHERE session_id = ?1 AND type = 'assistant' AND time_created >= ?2 ORDER "
        "BY seq DESC LIMIT 60");
    if (!st) return {};
    st->bind(1, session_id);
    st->bind(2, start_ms);
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (st->column_type(0) == db::ColumnType::Text) texts.push_back(st->column_text(0));
    }
  }
  // The query takes the newest 60 by descending `seq`; reversing restores the order in which they
  // were written.
  std::reverse(texts.begin(), texts.end());
  std::vector<LiveToolRow> out;
  for (const auto& t : texts) {
    auto data = bridge::parse_json(t);
    if (!data) continue;
    const Json* content = member(&*data, "content");
    if (!content || !content->is_array()) continue;
    for (const auto& item : *content) {
      const auto* type = text_member(&item, "type");
      const auto* id = text_member(&item, "id");
      // Events and open tools are matched by id, so an item without one cannot be followed.
      if (!type || *type != "tool" || !id || id->empty()) continue;
      // Items in messages are looked up by `name` first, whereas parts try `tool` first.
      const std::string raw = raw_name(item, "name", "tool");
      const Json* state = member(&item, "state");
      out.push_back(LiveToolRow{*id, tool_label(raw), tool_state_fields(state, raw), tool_output_text(state, raw),
                                tool_status_success(status_of(state))});
    }
  }
  return out;
}

StoreTail opencode_store_tail_in(db::Connection& conn, std::string_view session_id, std::int64_t start_ms) {
  StoreTail tail;
  auto st = conn.prepare(
      "SELECT id, type, data, time_created FROM session_message WHERE session_id = ?1 AND time_created >= ?2 ORDER BY "
      "seq DESC LIMIT 200");
  if (!st) return tail;
  st->bind(1, session_id);
  st->bind(2, start_ms);
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Text ||
        st->column_type(2) != db::ColumnType::Text || st->column_type(3) != db::ColumnType::Integer) {
      continue;
    }
    const std::string type = st->column_text(1);
    if (type == "compaction") continue;
    auto data = bridge::parse_json(st->column_text(2));
    if (!data) continue;
    const std::int64_t time = v2_row_ts(*data, st->column_int64(3));
    // An assistant row without a completion time is still being written. Replay takes each row
    // once, so passing it on now would freeze a partial text; left out, it is picked up in a later
    // round.
    if (type == "assistant" && !member(object_member(&*data, "time"), "completed")) continue;
    auto messages = v2_row_to_messages(type, *data, time);
    if (!messages.empty()) tail.rows.push_back(TailRow{st->column_text(0), time, std::move(messages)});
  }
  std::reverse(tail.rows.begin(), tail.rows.end());
  auto last =
      conn.prepare("SELECT type, time_created FROM session_message WHERE session_id = ?1 ORDER BY seq DESC LIMIT 1");
  // Set before the query so that a failed read means not idle and cannot end the turn.
  tail.idle = false;
  if (last) {
    last->bind(1, session_id);
    auto row = last->step();
    if (row && *row && last->column_type(0) == db::ColumnType::Text &&
        last->column_type(1) == db::ColumnType::Integer) {
      // The newest row of the whole session is checked, so its time must fall within this turn:
      // with a start at 1000, an idle row from 900 belongs to an earlier turn and does not count.
      tail.idle = last->column_text(0) == "idle" && last->column_int64(1) >= start_ms;
    }
  }
  return tail;
}

void opencode_live_tool_poll(const AppHandle* app, std::string request_id, PollShared& shared,
                             const PollLimits& limits) {
  if (request_id.empty()) app = nullptr;
  const auto store = opencode_db_path();
  std::error_code ec;
  (void)std::filesystem::status(store, ec);
  // Without a reachable store there is nothing to poll; the turn goes on and its tools are known
  // from the output alone.
  if (ec) return;
  std::optional<std::string> session;
  // The wait is bounded by tries times pause: 50 tries of 100 ms would give up after about 5
  // seconds. The lock covers only the copy, not the sleep, so the thread supplying the id is not
  // held up.
  for (int i = 0; i < limits.session_tries; ++i) {
    {
      std::lock_guard lock(shared.session_mu);
      session = shared.session;
    }
    if (session) break;
    if (shared.done.load()) return;
    std::this_thread::sleep_for(limits.session_pause);
  }
  if (!session) return;
  Poll poll(app, std::move(request_id), shared, *session);
  poll.limits_ = &limits;
  for (;;) {
    // Read before the round, not after it: if the turn ends during a round, one more full round
    // follows and picks up the rows written last.
    const bool last_round = shared.done.load();
    // The store is opened afresh each time, so a failed open costs one round and is tried again in
    // the next.
    if (auto conn = open_agent_store(store, limits.busy)) {
      if (!poll.round(*conn)) {
        stop_turn(shared);
        break;
      }
    }
    if (last_round) break;
    std::this_thread::sleep_for(limits.round_pause);
  }
  // Both ways out of the loop come through here, so no tool stays in `open_`; whether their ends
  // are sent depends on how the run was stopped.
  poll.close_all();
}

}  // namespace velkor::cli_sessions
