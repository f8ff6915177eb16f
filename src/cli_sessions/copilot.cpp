// The Copilot CLI's sessions of a folder from its store, and a session read back from its event
// file or, failing that, from the store's turns.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "bin_resolver/bin_resolver.h"
#include "bridge/json_read.h"
#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "db/db.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TITLE_CHARS = 90;
// How long a read waits on a store that a running Copilot has locked before it fails.
constexpr std::chrono::milliseconds STORE_BUSY{1500};

fs::path store_path(const fs::path& home) { return home / ".copilot" / "session-store.db"; }
fs::path session_dir(const fs::path& home, std::string_view id) {
  return home / ".copilot" / "session-state" / std::string(id);
}

// Gives none for a missing file, a non-regular one or a failed open, so callers treat all three as
// a store with nothing in it.
std::optional<db::Connection> open_store(const fs::path& home) {
  const auto p = store_path(home);
  struct stat st {};
  // SQLite's open waits on a FIFO: only a regular file is opened.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto conn = db::Connection::open_read_only(p);
  if (!conn) return std::nullopt;
  conn->set_busy_timeout(STORE_BUSY);
  return std::move(*conn);
}

// A LIKE pattern matching `prefix` literally, with "\" as the escape character.
std::string like_literal(std::string_view prefix) {
  // For example a_b% becomes a\_b\%. The backslash is escaped too, or one in the folder's name
  // would act as the escape for the letter after it.
  std::string out;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> optional_text(const db::Statement& st, int col) {
  if (st.column_type(col) == db::ColumnType::Text) return st.column_text(col);
  return std::nullopt;
}

// A missing key, a value that is not text and blank text all give an empty string, so callers only
// test for empty.
std::string trimmed_text(const Json* data, const char* key) {
  const auto* v = text_member(data, key);
  return v ? std::string(text::trim(*v)) : std::string();
}

// What follows `marker` and the white space after it; the whole text when it is not there.
std::string_view after_marker(std::string_view s, std::string_view marker) {
  const auto at = s.find(marker);
  if (at == std::string_view::npos) return s;
  return text::trim_start(s.substr(at + marker.size()));
}

// Reads the events in one pass, in file order. Model, time and usage are carried in locals: an
// event that names a model changes it for the messages pushed afterwards, and a tool's completion
// goes back to amend the message its start made.
std::vector<CliChatMessage> parse_events(std::string_view text) {
  std::vector<CliChatMessage> out;
  std::optional<std::string> model;
  double ts = 0;
  // The figures of the model calls since the last answer, summed: each call's usage record comes
  // before its message, and a call that only asked for tools has no answer of its own.
  std::optional<MessageStats> usage;
  // Stamps the current model and time on the message, so a branch must update `model` before it
  // pushes.
  auto push = [&](CliChatMessage m) {
    m.model = model;
    m.timestamp = ts;
    out.push_back(std::move(m));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    // A last line without a newline ends at the text's end; pos then passes the size and the loop
    // stops.
    if (nl == std::string_view::npos) nl = text.size();
    const auto line = text::trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty()) continue;
    const auto v = bridge::parse_json(line);
    // A line that does not parse is skipped alone, and the rest is still read.
    if (!v) continue;
    const auto* type_p = text_member(&*v, "type");
    const std::string_view type = type_p ? std::string_view(*type_p) : std::string_view();
    const auto* stamp = text_member(&*v, "timestamp");
    // Set anew for each event: one without a readable timestamp gets 0, not the time of the event
    // before it.
    ts = stamp ? parse_timestamp_secs(*stamp).value_or(0) : 0;
    const Json* data = object_member(&*v, "data");

    if (type == "session.usage_record") {
      const Json* u = object_member(data, "usage");
      if (!u) continue;
      // Reads a figure as an unsigned count. Anything but a number, and any negative, gives none,
      // because converting -1 would make a huge total.
      auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        const Json* n = member(u, key);
        if (!n || !n->is_number()) return std::nullopt;
        if (n->is_number_unsigned()) return n->get<std::uint64_t>();
        if (n->is_number_integer()) {
          const auto v = n->get<std::int64_t>();
          return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
        }
        const double d = n->get<double>();
        // The bound lies just under 2^64, about 1.845e19; converting a larger double to the
        // integer type would be undefined.
        return d >= 0 && d < 1.8e19 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(d)) : std::nullopt;
      };
      auto add = [](std::optional<std::uint64_t>& into, std::optional<std::uint64_t> n) {
        // An absent figure leaves the total as it was, so a figure no record gave stays unset
        // rather than 0. 100 and then 50 give 150.
        if (n) into = into.value_or(0) + *n;
      };
      if (!usage) usage.emplace();
      add(usage->tokens_in, count("inputTokens"));
      add(usage->tokens_out, count("outputTokens"));
      add(usage->cache_read, count("cacheReadTokens"));
      add(usage->cache_write, count("cacheWriteTokens"));
      if (const Json* c = member(u, "cost"); c && c->is_number())
        usage->cost = usage->cost.value_or(0) + c->get<double>();
      if (const auto d = count("duration")) {
        // Each duration is capped before it is added, which keeps the conversion to a signed
        // number in range.
        usage->gen_ms = usage->gen_ms.value_or(0) + static_cast<std::int64_t>(std::min<std::uint64_t>(*d, INT32_MAX));
      }
      if (auto m = trimmed_text(u, "model"); !m.empty()) model = std::move(m);
    } else if (type == "session.start" || type == "session.resume") {
      // The model the session starts (or is resumed) with, before any call names it.
      if (auto m = trimmed_text(data, "selectedModel"); !m.empty()) model = std::move(m);
    } else if (type == "session.model_change") {
      if (auto m = trimmed_text(data, "newModel"); !m.empty()) model = std::move(m);
    } else if (type == "user.message") {
      std::string c = trimmed_text(data, "content");
      if (c.empty()) {
        // Without plain content, the transformed text is used, less what precedes the user's
        // words: everything up to the date's closing tag, then up to the system prompt's.
        if (const auto* t = text_member(data, "transformedContent")) {
          std::string_view rest = after_marker(*t, "</current_datetime>");
          rest = after_marker(rest, "</system_prompt>");
          c = std::string(text::trim(rest));
        }
      }
      // Text that still opens with a tag is taken for injected context and not shown as the user's
      // message.
      if (c.empty() || c.front() == '<') continue;
      CliChatMessage m;
      m.role = "user";
      m.content = std::move(c);
      push(std::move(m));
    } else if (type == "reasoning") {
      // `text` is read only when `content` is absent. A `content` that is there but is not a
      // string yields nothing, and the event is skipped.
      const Json* content = member(data, "content");
      std::string t = content ? (content->is_string() ? std::string(text::trim(content->get_ref<const std::string&>()))
                                                      : std::string())
                              : trimmed_text(data, "text");
      if (t.empty()) continue;
      CliChatMessage m;
      m.role = "assistant";
      m.content = std::move(t);
      m.kind = std::string(KIND_THINKING);
      push(std::move(m));
    } else if (type == "assistant.message") {
      if (auto m = trimmed_text(data, "model"); !m.empty()) model = std::move(m);
      // Pushed ahead of the answer, so the thinking stands before the text it led to.
      if (auto r = trimmed_text(data, "reasoningText"); !r.empty()) {
        CliChatMessage m;
        m.role = "assistant";
        m.content = std::move(r);
        m.kind = std::string(KIND_THINKING);
        push(std::move(m));
      }
      std::string c = trimmed_text(data, "content");
      std::optional<std::uint64_t> n;
      if (const auto* o = member(data, "outputTokens")) {
        if (o->is_number_unsigned()) n = o->get<std::uint64_t>();
        else if (o->is_number_integer() && o->get<std::int64_t>() >= 0)
          n = static_cast<std::uint64_t>(o->get<std::int64_t>());
      }
      // Leaves before the usage is reset, so the figures pass on to the next answer shown. A call
      // of 100 output tokens without text, followed by one of 40 with text, gives that answer 140.
      if (c.empty() || c.front() == '<') continue;
      CliChatMessage m;
      m.role = "assistant";
      m.content = std::move(c);
      m.kind = std::string(KIND_ASSISTANT);
      if (model || n || usage) {
        MessageStats s = usage.value_or(MessageStats{});
        s.agent = "copilot";
        s.model = model;
        // The message's own count is a fallback; it is not added to the usage records, which would
        // count the same tokens twice.
        if (!s.tokens_out) s.tokens_out = n;
        if (s.gen_ms && *s.gen_ms > 0 && s.tokens_out) {
          // 300 tokens in 6000 ms give 50 per second. The check above keeps a zero duration from
          // dividing.
          s.tok_per_sec = static_cast<double>(*s.tokens_out) / (static_cast<double>(*s.gen_ms) / 1000.0);
        }
        m.stats = std::move(s);
      }
      // The next answer starts from nothing, or it would be charged for this one's calls as well.
      usage.reset();
      push(std::move(m));
    } else if (type == "tool.execution_start") {
      const auto* name = text_member(data, "toolName");
      CliChatMessage m;
      m.role = "assistant";
      m.content = tool_input_summary(member(data, "arguments"));
      m.kind = std::string(KIND_TOOL);
      m.tool = registry_tool_name("copilot", name ? std::string_view(*name) : std::string_view());
      // session_id holds the call's id only while parsing, so that the completion can find this
      // message. It is cleared on a match or at the end.
      if (const auto* id = text_member(data, "toolCallId")) m.session_id = *id;
      push(std::move(m));
    } else if (type == "tool.execution_complete") {
      const Json* ok = member(data, "success");
      // Only an explicit false is a failure; a missing or non-boolean value counts as success.
      const bool success = !(ok && ok->is_boolean() && !ok->get<bool>());
      std::string output;
      // Takes the result itself when it is a string, then its `content`, then `detailedContent`,
      // and otherwise the whole value as JSON.
      if (const Json* r = member(data, "result")) {
        if (r->is_string()) output = copilot_tool_output(r->get<std::string>());
        else if (const auto* c = text_member(r, "content")) output = copilot_tool_output(*c);
        else if (const auto* d = text_member(r, "detailedContent")) output = copilot_tool_output(*d);
        else output = compact_sorted(*r);
      }
      if (auto m = trimmed_text(data, "model"); !m.empty()) model = std::move(m);
      CliChatMessage* target = nullptr;
      // Searched from the newest back, since a completion usually follows closely on its start.
      if (const auto* id = text_member(data, "toolCallId")) {
        for (auto it = out.rbegin(); it != out.rend() && !target; ++it)
          if (it->kind == KIND_TOOL && it->session_id == *id) target = &*it;
      }
      // Without a match by id, the newest tool call that has no output yet takes the result.
      for (auto it = out.rbegin(); it != out.rend() && !target; ++it)
        if (it->kind == KIND_TOOL && !it->output) target = &*it;
      // A completion with no call to attach to is dropped, as when its start lies before the part
      // of the file that was read.
      if (!target) continue;
      target->session_id.reset();
      target->success = success;
      // Blank output leaves the field unset; the call then shows only its success.
      if (!text::trim(output).empty()) target->output = truncate_chars(output, TOOL_OUTPUT_LIMIT);
      // A call pushed before any event had named a model takes the one known now.
      if (!target->model && model) target->model = model;
    }
  }
  // Calls that never completed still hold their call id here, which must not leave as a session
  // id.
  for (auto& m : out)
    if (m.kind == KIND_TOOL) m.session_id.reset();
  return out;
}

// The usage events of one turn put together; a field stays empty when no event gave it.
struct Usage {
  std::optional<std::string> model;
  std::optional<std::int64_t> duration;
  std::optional<std::uint64_t> tokens_in, tokens_out;
};

// Rebuilds the talk from the `turns` table, with user and assistant text only and no tool calls.
// The usage events are gathered first, by turn index, and joined to each answer below.
std::vector<CliChatMessage> from_store(const fs::path& home, std::string_view session_id) {
  std::vector<CliChatMessage> out;
  auto conn = open_store(home);
  if (!conn || !table_exists(*conn, "turns")) return out;
  std::unordered_map<std::int64_t, Usage> usage;
  if (table_exists(*conn, "assistant_usage_events")) {
    if (auto st = conn->prepare(
            "SELECT turn_index, model, duration_ms, input_tokens, output_tokens FROM assistant_usage_events WHERE "
            "session_id = ?1 ORDER BY rowid ASC")) {
      st->bind(1, session_id);
      for (;;) {
        auto row = st->step();
        // An error ends the reading like the last row does, and the sums so far are kept.
        if (!row || !*row) break;
        using db::ColumnType;
        if (st->column_type(0) != ColumnType::Integer) continue;
        auto& u = usage[st->column_int64(0)];
        // Rows come in the order they were written, so the last model named for a turn stands,
        // while durations and tokens add up: 1200 ms and 800 ms give 2000.
        if (auto m = optional_text(*st, 1)) u.model = std::move(m);
        if (st->column_type(2) == ColumnType::Integer) u.duration = u.duration.value_or(0) + st->column_int64(2);
        if (st->column_type(3) == ColumnType::Integer && st->column_int64(3) >= 0)
          u.tokens_in = u.tokens_in.value_or(0) + static_cast<std::uint64_t>(st->column_int64(3));
        if (st->column_type(4) == ColumnType::Integer && st->column_int64(4) >= 0)
          u.tokens_out = u.tokens_out.value_or(0) + static_cast<std::uint64_t>(st->column_int64(4));
      }
    }
  }
  auto st = conn->prepare(
      "SELECT turn_index, user_message, assistant_response, timestamp FROM turns WHERE session_id = ?1 ORDER BY "
      "turn_index ASC");
  if (!st) return out;
  st->bind(1, session_id);
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    using db::ColumnType;
    // Both sides must be text; a turn whose response is NULL is left out whole, its user message
    // included.
    if (st->column_type(1) != ColumnType::Text || st->column_type(2) != ColumnType::Text) continue;
    const auto stamp = optional_text(*st, 3);
    const double ts = stamp ? parse_timestamp_secs(*stamp).value_or(0) : 0;
    const std::string u(text::trim(st->column_text(1)));
    const std::string a(text::trim(st->column_text(2)));
    // One side opening with a tag drops the whole turn, so no answer is left without its question.
    if (u.starts_with('<') || a.starts_with('<')) continue;
    if (!u.empty()) {
      CliChatMessage m;
      m.role = "user";
      m.content = u;
      m.timestamp = ts;
      out.push_back(std::move(m));
    }
    if (a.empty()) continue;
    CliChatMessage m;
    m.role = "assistant";
    m.content = a;
    m.kind = std::string(KIND_ASSISTANT);
    m.timestamp = ts;
    if (st->column_type(0) == ColumnType::Integer) {
      // find, not [], so a turn without usage events keeps its stats unset instead of gaining an
      // empty entry.
      if (const auto f = usage.find(st->column_int64(0)); f != usage.end()) {
        m.model = f->second.model;
        MessageStats s;
        s.agent = "copilot";
        s.model = f->second.model;
        s.duration_ms = f->second.duration;
        // The store has a single duration, which serves as both the turn's time and the generating
        // time.
        s.gen_ms = f->second.duration;
        s.tokens_in = f->second.tokens_in;
        s.tokens_out = f->second.tokens_out;
        m.stats = std::move(s);
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::vector<CliSession> list_copilot_sessions(std::string_view folder) {
  return list_copilot_sessions_in(bin_resolver::home_dir(), folder);
}

// Lists up to 40 sessions of the folder and those below it, most recently updated first. A store
// that cannot be opened or lacks the table gives an empty list.
std::vector<CliSession> list_copilot_sessions_in(const fs::path& home, std::string_view folder) {
  std::vector<CliSession> out;
  auto conn = open_store(home);
  if (!conn || !table_exists(*conn, "sessions")) return out;
  std::string_view p = folder;
  while (p.ends_with('/')) p.remove_suffix(1);
  // An empty folder, or one made only of slashes, is empty after the trimming and lists the
  // sessions of all folders.
  auto st = p.empty()
                ? conn->prepare("SELECT id, summary, updated_at FROM sessions ORDER BY updated_at DESC LIMIT 40")
                : conn->prepare(
                      "SELECT id, summary, updated_at FROM sessions WHERE cwd = ?1 OR cwd = ?2 OR cwd LIKE ?3 ESCAPE "
                      "'\\' ORDER BY updated_at DESC LIMIT 40");
  if (!st) return out;
  if (!p.empty()) {
    // "%" and "_" of the folder are its own letters: only the subfolder part is a wildcard.
    const std::string with_slash = std::string(p) + "/", below = like_literal(p) + "/%";
    // For /w/a_b the three values are /w/a_b, /w/a_b/ and /w/a\_b/%. The slash before the wildcard
    // keeps a sibling such as /w/a_bc out.
    st->bind(1, p).bind(2, std::string_view(with_slash)).bind(3, std::string_view(below));
  }
  // Prepared once and reused for each session. If `turns` is missing the prepare fails, and
  // sessions merely lose this source for a title; last_model below works the same way.
  auto first_turn = conn->prepare(
      "SELECT user_message FROM turns WHERE session_id = ?1 AND user_message NOT LIKE '<%' ORDER BY turn_index ASC "
      "LIMIT 1");
  auto last_model = conn->prepare(
      "SELECT model FROM assistant_usage_events WHERE session_id = ?1 AND model IS NOT NULL ORDER BY rowid DESC "
      "LIMIT 1");
  for (;;) {
    auto row = st->step();
    // An error midway returns an empty list, not the sessions read so far.
    if (!row) return {};
    if (!*row) break;
    using db::ColumnType;
    if (st->column_type(0) != ColumnType::Text) continue;
    const auto t1 = st->column_type(1), t2 = st->column_type(2);
    // NULL is accepted for the summary and the time, which have fallbacks; any other type skips
    // the row.
    if ((t1 != ColumnType::Text && t1 != ColumnType::Null) || (t2 != ColumnType::Text && t2 != ColumnType::Null))
      continue;
    CliSession s;
    s.id = st->column_text(0);
    s.agent = "copilot";
    if (t2 == ColumnType::Text) s.updated_at = parse_timestamp_secs(st->column_text(2)).value_or(0);
    std::string title = t1 == ColumnType::Text ? st->column_text(1) : std::string();
    // A title comes from the summary, then from the first user message that opens with no tag,
    // then from the fixed text below.
    if ((title.empty() || title.front() == '<') && first_turn) {
      // The reset has to come before the bind, since SQLite refuses to bind to a statement that is
      // still partway through its rows.
      first_turn->reset().bind(1, std::string_view(s.id));
      auto r = first_turn->step();
      if (r && *r && first_turn->column_type(0) == ColumnType::Text) {
        const std::string v(text::trim(first_turn->column_text(0)));
        // The query sees the text untrimmed, so a tag behind leading white space gets past its
        // LIKE and is caught here.
        if (!v.empty() && v.front() != '<') title = v;
      }
    }
    if (title.empty() || title.front() == '<') title = "Copilot session";
    s.title = truncate(title, TITLE_CHARS);
    if (last_model) {
      last_model->reset().bind(1, std::string_view(s.id));
      auto r = last_model->step();
      if (r && *r && last_model->column_type(0) == ColumnType::Text) s.model = last_model->column_text(0);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<CliChatMessage> read_copilot_transcript(std::string_view session_id) {
  return read_copilot_transcript_in(bin_resolver::home_dir(), session_id);
}

// The id becomes a folder name under the home directory, so it is checked before any path is built
// from it.
std::vector<CliChatMessage> read_copilot_transcript_in(const fs::path& home, std::string_view session_id) {
  if (!is_safe_session_id(session_id)) return {};
  const auto events = session_dir(home, session_id) / "events.jsonl";
  std::error_code ec;
  if (fs::is_regular_file(events, ec)) {
    // The last 4 MiB only: a session's events grow with every tool call.
    if (auto text = read_transcript_tail(events, TRANSCRIPT_TAIL_LIMIT)) {
      auto messages = parse_events(*text);
      // A file that yields no messages falls through to the store just as a missing one does.
      if (!messages.empty()) return messages;
    }
  }
  return from_store(home, session_id);
}

// Returns the first of the three names that exists as a regular file, the event file being
// preferred.
std::optional<fs::path> find_copilot_session_file(std::string_view session_id) {
  if (!is_safe_session_id(session_id)) return std::nullopt;
  const auto dir = session_dir(bin_resolver::home_dir(), session_id);
  for (const char* name : {"events.jsonl", "session.db", "workspace.yaml"}) {
    // With an error code the check does not throw: a folder that cannot be read counts as the file
    // not being there.
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return dir / name;
  }
  return std::nullopt;
}

}  // namespace velkor::cli_sessions
