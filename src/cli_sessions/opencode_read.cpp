// One page of an OpenCode session from both generations of its store, oldest first.
#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "bridge/json_read.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "db/db.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::size_t MCP_INPUT_CHARS = 4000;
constexpr std::string_view KIND_COMPACTION = "compaction";

// One store row's messages, kept together through the sort. `time` is in milliseconds and orders
// the groups; `second` settles equal times with the row's index in the older store or its seq in
// the newer one.
struct Group {
  std::int64_t time;
  std::int64_t second;
  std::vector<CliChatMessage> messages;
};

// Expects a lower-cased name. "ask" is compared whole because a substring test would also catch
// "task"; the longer forms may sit inside a prefixed name.
bool is_asking(std::string_view lname) {
  return lname == "question" || lname == "ask" || lname.find("ask_user") != std::string_view::npos ||
         lname.find("askuser") != std::string_view::npos;
}

CliChatMessage at(std::string role, double t, const std::optional<std::string>& model) {
  CliChatMessage m;
  m.role = std::move(role);
  m.timestamp = t;
  m.model = model;
  return m;
}

// A tool part of the older store; `role` is its message's.
CliChatMessage tool_part(const Json& part, const std::string& role, double t, const std::optional<std::string>& model) {
  const auto* named = text_member(&part, "tool");
  const std::string name = named ? *named : "tool";
  const std::string lname = text::lower(name);
  const Json* state = member(&part, "state");
  const Json* input = member(state, "input");
  const auto* session = text_member(object_member(state, "metadata"), "sessionId");
  // An asking tool returns early: its input becomes compact JSON, its name stays as stored rather
  // than going through registry_tool_name, and it is given to the assistant whatever the message's
  // role.
  if (is_asking(lname)) {
    CliChatMessage m = at("assistant", t, model);
    m.kind = std::string(KIND_ASK);
    m.content = input ? compact_sorted(*input) : std::string();
    m.tool = name;
    m.output = tool_output_text(state, lname);
    m.success = tool_status(state);
    if (session) m.session_id = *session;
    return m;
  }
  CliChatMessage m = at(role, t, model);
  m.kind = std::string(KIND_TOOL);
  const std::string* display = named ? named : text_member(&part, "name");
  m.content = tool_state_fields(state, display ? std::string_view(*display) : std::string_view(name));
  // Indented JSON of the input replaces the content set above, cut at MCP_INPUT_CHARS; if that
  // JSON text is blank, the earlier content stays.
  if (lname.find("mcp") != std::string::npos && input) {
    const std::string pretty = pretty_sorted(*input);
    if (!text::trim(pretty).empty()) m.content = truncate_chars(pretty, MCP_INPUT_CHARS);
  }
  // Named as the live turn names it.
  m.tool = registry_tool_name("opencode", name);
  if (auto out = tool_output_text(state, name)) m.output = truncate_middle(*out, OUTPUT_CAP);
  m.success = tool_status(state);
  // Only OpenCode's own session ids name the child session a sub-agent tool ran in.
  if (state && session && session->starts_with("ses_")) m.session_id = *session;
  return m;
}

// Turns one older-store row and its parts into messages, in part order. The result is empty when
// the JSON does not parse or the role is neither user nor assistant; a part that does not parse is
// dropped alone. `created` is in milliseconds and becomes seconds, so 1500 gives 1.5.
std::vector<CliChatMessage> message_row(const std::string& data, std::int64_t created,
                                        const std::vector<std::string>& parts) {
  std::vector<CliChatMessage> out;
  const auto v = bridge::parse_json(data);
  if (!v) return out;
  const auto* role = text_member(&*v, "role");
  if (!role || (*role != "user" && *role != "assistant")) return out;
  const double t = static_cast<double>(created) / 1000.0;
  std::optional<std::string> model;
  if (const auto* m = text_member(&*v, "modelID")) model = *m;
  std::vector<Json> parsed;
  parsed.reserve(parts.size());
  for (const auto& p : parts)
    if (auto j = bridge::parse_json(p)) parsed.push_back(std::move(*j));
  // This scan runs before the parts are converted, so a compaction part anywhere in a user message
  // replaces the whole message with one marker and its other parts are not shown.
  if (*role == "user") {
    for (const auto& p : parsed) {
      const auto* type = text_member(&p, "type");
      if (type && *type == "compaction") {
        CliChatMessage m = at("user", t, std::nullopt);
        m.content = "[compact]";
        m.kind = std::string(KIND_COMPACTION);
        out.push_back(std::move(m));
        return out;
      }
    }
  }
  const auto* mode = text_member(&*v, "mode");
  // In compaction mode the assistant's text is a summary and gets its own kind; reasoning in the
  // same message remains ordinary thinking.
  const bool summary = *role == "assistant" && mode && *mode == "compaction";
  for (const auto& p : parsed) {
    const auto* type = text_member(&p, "type");
    if (!type) continue;
    if (*type == "reasoning" || *type == "text") {
      const auto* txt = text_member(&p, "text");
      CliChatMessage m = at(*type == "reasoning" ? std::string("assistant") : *role, t, model);
      m.kind = std::string(*type == "reasoning" ? KIND_THINKING : summary ? KIND_COMPACTION_SUMMARY : KIND_ASSISTANT);
      m.content = txt ? std::string(text::trim(*txt)) : std::string();
      out.push_back(std::move(m));
    } else if (*type == "tool") {
      out.push_back(tool_part(p, *role, t, model));
    }
  }
  // The turn's figures ride on its last message, as the newer store's do.
  if (*role == "assistant" && !out.empty()) out.back().stats = opencode_assistant_stats(*v, model);
  return out;
}

// Seconds to milliseconds, cut towards zero. NaN and infinities give 0, which
// read_opencode_transcript_in treats as no usable time. The 9.2e18 bounds lie just inside the
// int64 range, since converting a double outside it is undefined.
std::int64_t whole_ms(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  if (!std::isfinite(ms)) return 0;
  if (ms >= 9.2e18) return INT64_MAX;
  if (ms <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(ms);
}

}  // namespace

OpencodePage read_opencode_transcript(std::string_view session_id, std::uint64_t skip_newest) {
  auto conn = open_opencode_store(opencode_db_path());
  if (!conn) return {};
  return read_opencode_transcript_in(*conn, session_id, skip_newest);
}

// Takes the rows by value because it uses them up: a message's parts are erased once converted.
// Messages must come oldest first, as their index breaks ties between equal times.
std::vector<CliChatMessage> opencode_rows_to_messages(OpencodeRows rows) {
  std::vector<Group> groups;
  static const std::vector<std::string> none;
  for (std::size_t i = 0; i < rows.messages.size(); ++i) {
    const auto& row = rows.messages[i];
    const auto p = rows.parts.find(row.id);
    auto messages = message_row(row.data, row.created, p == rows.parts.end() ? none : p->second);
    if (p != rows.parts.end()) rows.parts.erase(p);
    if (!messages.empty()) groups.push_back(Group{row.created, static_cast<std::int64_t>(i), std::move(messages)});
  }
  for (const auto& e : rows.entries) {
    const auto data = bridge::parse_json(e.data);
    if (!data) continue;
    // The row's own time.created wins over the column, and the same value serves for sorting and
    // for the messages' timestamps.
    const std::int64_t ts = v2_row_ts(*data, e.created);
    auto messages = v2_row_to_messages(e.type, *data, ts);
    if (!messages.empty()) groups.push_back(Group{ts, e.seq, std::move(messages)});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.time != b.time ? a.time < b.time : a.second < b.second;
  });
  std::vector<CliChatMessage> all;
  for (auto& g : groups)
    for (auto& m : g.messages) all.push_back(std::move(m));
  // Folding has to wait for the merged order, because a turn reaches from one user message to the
  // next and may span several rows.
  fold_transcript_stats(all);
  return all;
}

// Pages are counted in messages from the newest end. Were PAGE_SIZE 50, 120 messages with 30
// skipped would give end 90 and start 40, and has_more would be true. Skipping as many as there
// are, or more, gives an empty page.
OpencodePage opencode_page_of(std::vector<CliChatMessage> all, std::uint64_t skip_newest,
                              std::optional<std::int64_t>* first_ms) {
  OpencodePage page;
  const std::uint64_t count = all.size();
  const std::uint64_t end = count > skip_newest ? count - skip_newest : 0;
  const std::uint64_t start = end > PAGE_SIZE ? end - PAGE_SIZE : 0;
  page.has_more = end > PAGE_SIZE;
  // This is the time of the page's oldest message. When everything was skipped, start is 0 and it
  // is the oldest message loaded, so the caller can still ask for what lies before it.
  if (first_ms) *first_ms = all.empty() ? std::nullopt : std::optional<std::int64_t>(whole_ms(all[start].timestamp));
  page.messages.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
  return page;
}

OpencodePage read_opencode_transcript_in(db::Connection& conn, std::string_view session_id, std::uint64_t skip_newest) {
  // Either store alone might fill the page, so each is read to the full depth of skipped messages
  // plus one page.
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(skip_newest + PAGE_SIZE, INT64_MAX));
  OpencodeRows rows;
  bool older = false;
  if (auto st = conn.prepare(
          "SELECT id, data, time_created FROM message WHERE session_id = ?1 ORDER BY time_created DESC LIMIT ?2")) {
    older = true;
    st->bind(1, session_id).bind(2, limit);
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      using db::ColumnType;
      // SQLite does not by default hold a column to its declared type, so a row with an unexpected
      // type is passed over instead of being read through a conversion.
      if (st->column_type(0) != ColumnType::Text || st->column_type(1) != ColumnType::Text ||
          st->column_type(2) != ColumnType::Integer)
        continue;
      rows.messages.push_back(OpencodeRows::Message{st->column_text(0), st->column_text(1), st->column_int64(2)});
    }
    // Descending order makes LIMIT keep the newest rows; reversing restores oldest first, which
    // opencode_rows_to_messages needs for its tie-breaking index.
    std::reverse(rows.messages.begin(), rows.messages.end());
  }
  if (older && !rows.messages.empty()) {
    // Parts of the messages read only: a long session's older parts are never fetched. The ids
    // go in as one bound JSON array; "+session_id" keeps SQLite from walking the session's
    // (session_id, time_created) index through every part for the sake of the order.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& r : rows.messages) ids.push_back(r.id);
    if (auto st = conn.prepare(
            "SELECT message_id, data FROM part WHERE +session_id = ?1 AND message_id IN (SELECT value FROM "
            "json_each(?2)) ORDER BY time_created ASC")) {
      // With the replace handler, an id holding invalid UTF-8 does not make dump throw.
      const std::string ids_text = ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      st->bind(1, session_id).bind(2, std::string_view(ids_text));
      for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        if (st->column_type(0) != db::ColumnType::Text || st->column_type(1) != db::ColumnType::Text) continue;
        rows.parts[st->column_text(0)].push_back(st->column_text(1));
      }
    }
  }

  if (table_exists(conn, "session_message")) {
    const bool both = table_exists(conn, "message");
    // A message present in both tables is taken from the older one. The exclusion sits in the
    // query so that LIMIT counts rows that remain after it.
    auto st = conn.prepare(
        both ? "SELECT id, type, data, time_created, seq FROM session_message WHERE session_id = ?1 AND id NOT IN "
               "(SELECT id FROM message WHERE session_id = ?1) ORDER BY seq DESC LIMIT ?2"
             : "SELECT id, type, data, time_created, seq FROM session_message WHERE session_id = ?1 ORDER BY seq "
               "DESC LIMIT ?2");
    if (st) {
      st->bind(1, session_id).bind(2, limit);
      for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        using db::ColumnType;
        if (st->column_type(0) != ColumnType::Text || st->column_type(1) != ColumnType::Text ||
            st->column_type(2) != ColumnType::Text || st->column_type(3) != ColumnType::Integer ||
            st->column_type(4) != ColumnType::Integer)
          continue;
        rows.entries.push_back(
            OpencodeRows::Entry{st->column_text(1), st->column_text(2), st->column_int64(3), st->column_int64(4)});
      }
      std::reverse(rows.entries.begin(), rows.entries.end());
    }
  }

  std::optional<std::int64_t> first_ms;
  auto page = opencode_page_of(opencode_rows_to_messages(std::move(rows)), skip_newest, &first_ms);
  // The page sees just the rows loaded under the limit, so older ones may still be in the store. A
  // first time of 0 or less skips the lookup.
  if (!page.has_more && first_ms) page.has_more = *first_ms > 0 && older_entry_exists(conn, session_id, *first_ms);
  return page;
}

}  // namespace velkor::cli_sessions
