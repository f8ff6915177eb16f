/*
 * Turns the JSON of OpenCode messages into chat messages and works out the usage figures of a
 * turn. v2_row_to_messages converts a whole row of the newer store, while tool_status,
 * tool_state_fields and opencode_assistant_stats also serve the reader of the older one. Figures
 * first sit on the last message of their row; fold_transcript_stats then gathers them onto one
 * message per turn and needs the transcript in time order. Row times and durations are in
 * milliseconds, message timestamps in seconds.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::size_t MCP_INPUT_CHARS = 4000;

std::optional<std::int64_t> int_member(const Json* obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Parsed JSON holds non-negative integers as unsigned, but a value built in code may be signed, so
// both are taken. A negative count such as -1 gives nothing rather than wrapping to a huge number.
std::optional<std::uint64_t> uint_member(const Json* obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> float_member(const Json* obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool is_question(std::string_view lname) {
  return lname == "question" || lname == "ask" || lname.find("ask_user") != std::string_view::npos ||
         lname.find("askuser") != std::string_view::npos;
}

CliChatMessage base(double ts, const std::optional<std::string>& model) {
  CliChatMessage m;
  m.role = "assistant";
  m.timestamp = ts;
  m.model = model;
  return m;
}

CliChatMessage tool_message(const Json& part, double ts, const std::optional<std::string>& model) {
  std::string name = "tool";
  if (const auto* n = text_member(&part, "name")) name = *n;
  else if (const auto* t = text_member(&part, "tool")) name = *t;
  const Json* state = member(&part, "state");
  const std::string lname = text::lower(name);
  const Json* input = member(state, "input");
  const auto* session = text_member(object_member(state, "metadata"), "sessionId");

  CliChatMessage m = base(ts, model);
  // A question shows its input as compact JSON and keeps its name as stored; registry naming, MCP
  // handling and the output cut apply to the other tools.
  if (is_question(lname)) {
    m.kind = std::string(KIND_ASK);
    m.tool = name;
    m.content = input ? compact_sorted(*input) : std::string();
    m.success = tool_status(state);
    m.output = tool_output_text(state, name);
    if (session) m.session_id = *session;
    return m;
  }
  m.kind = std::string(KIND_TOOL);
  m.content = tool_state_fields(state, name);
  if (lname.find("mcp") != std::string::npos && input) {
    const std::string pretty = pretty_sorted(*input);
    if (!text::trim(pretty).empty()) m.content = truncate_chars(pretty, MCP_INPUT_CHARS);
  }
  // Must come after the content set above, which it overrides, and before registry_tool_name, so
  // that the lookup is made for "mcp". The new name also goes to tool_output_text.
  if (auto calls = mcp_requests_from_tool(name, state)) {
    std::optional<std::string> code;
    if (const auto* c = text_member(input, "code")) code = *c;
    m.content = mcp_request_text(*calls, code);
    name = "mcp";
  }
  // Named as the live turn names it.
  m.tool = registry_tool_name("opencode", name);
  m.success = tool_status(state);
  if (auto out = tool_output_text(state, name)) m.output = truncate_middle(*out, OUTPUT_CAP);
  // Only OpenCode's own session ids name a sub-agent a tool started.
  if (session && session->rfind("ses_", 0) == 0) m.session_id = *session;
  return m;
}

}  // namespace

// An id that already holds a slash is used as it is. Otherwise the provider goes in front, so "m1"
// from "p" becomes "p/m1"; without a provider there is no label.
std::optional<std::string> v2_row_model_label(const Json& data) {
  const Json* model = object_member(&data, "model");
  const auto* id = text_member(model, "id");
  if (!id) return std::nullopt;
  if (id->find('/') != std::string::npos) return *id;
  const auto* provider = text_member(model, "providerID");
  if (!provider) return std::nullopt;
  return *provider + "/" + *id;
}

// No value means the outcome is open: the status is missing, still running or a word not listed
// here.
std::optional<bool> tool_status(const Json* state) {
  const auto* s = text_member(state, "status");
  if (!s) return std::nullopt;
  if (*s == "error" || *s == "failed") return false;
  if (*s == "success" || *s == "completed") return true;
  return std::nullopt;
}

std::int64_t v2_row_ts(const Json& data, std::int64_t fallback_ms) {
  return int_member(object_member(&data, "time"), "created").value_or(fallback_ms);
}

// Picks the line shown for a tool: a title that says more than the tool's name, then a summary of
// the input, then a word for the status. With the name "bash", the title "Bash" is passed over
// while "Run tests" is returned. A null state gives an empty string.
std::string tool_state_fields(const Json* state, std::string_view name) {
  if (!state) return {};
  if (const auto* title = text_member(state, "title")) {
    const auto t = text::trim(*title);
    const auto trimmed_name = text::trim(name);
    if (!t.empty() && !text::equals_ascii_nocase(t, trimmed_name) && !text::equals_ascii_nocase(t, tool_label(name)))
      return std::string(t);
  }
  const auto summary = tool_input_summary(member(state, "input"));
  if (!text::trim(summary).empty()) return summary;
  const auto* status = text_member(state, "status");
  if (status && (*status == "error" || *status == "failed")) return "failed";
  if (status && (*status == "running" || *status == "pending" || *status == "streaming")) return "running";
  return "no arguments";
}

std::optional<MessageStats> opencode_assistant_stats(const Json& data, const std::optional<std::string>& model) {
  const Json* time = object_member(&data, "time");
  const auto created = int_member(time, "created");
  const auto completed = int_member(time, "completed");
  const auto streamed = int_member(time, "streamed");
  const Json* tokens = object_member(&data, "tokens");
  const Json* cache = object_member(tokens, "cache");
  const auto tokens_out = uint_member(tokens, "output");
  std::optional<std::int64_t> duration, gen;
  if (created && completed && *completed > *created) duration = *completed - *created;
  // Generation ends at `streamed` when present, else at `completed`, while the duration runs to
  // `completed`. With created 1000, streamed 3000, completed 5000 and 100 output tokens, the
  // duration is 4000, gen is 2000 and the speed is 50 tokens a second.
  const auto end = streamed ? streamed : completed;
  if (created && end && *end > *created) gen = *end - *created;
  std::optional<double> tps;
  if (gen && tokens_out) tps = static_cast<double>(*tokens_out) / (static_cast<double>(*gen) / 1000.0);
  const auto* agent = text_member(&data, "agent");
  const auto cost = float_member(&data, "cost");
  if (!agent && !duration && !tokens_out && !cost) return std::nullopt;
  MessageStats s;
  if (agent) s.agent = *agent;
  s.model = model;
  s.duration_ms = duration;
  s.gen_ms = gen;
  s.tokens_in = uint_member(tokens, "input");
  s.tokens_out = tokens_out;
  s.tok_per_sec = tps;
  s.cost = cost;
  s.reasoning = uint_member(tokens, "reasoning");
  s.cache_read = uint_member(cache, "read");
  s.cache_write = uint_member(cache, "write");
  return s;
}

// Row types other than user, compaction and assistant give nothing, as does blank text. A
// compaction row becomes an assistant message marked as a summary.
std::vector<CliChatMessage> v2_row_to_messages(std::string_view type, const Json& data, std::int64_t created_ms) {
  std::vector<CliChatMessage> out;
  const double ts = static_cast<double>(created_ms) / 1000.0;
  const auto model = v2_row_model_label(data);
  if (type == "user" || type == "compaction") {
    const auto* t = text_member(&data, type == "user" ? "text" : "summary");
    if (!t) return out;
    const auto trimmed = text::trim(*t);
    if (trimmed.empty()) return out;
    CliChatMessage m = base(ts, model);
    m.content = std::string(trimmed);
    if (type == "user") m.role = "user";
    else m.kind = std::string(KIND_COMPACTION_SUMMARY);
    out.push_back(std::move(m));
    return out;
  }
  if (type != "assistant") return out;

  auto stats = opencode_assistant_stats(data, model);

  if (const auto* content = member(&data, "content"); content && content->is_array()) {
    for (const auto& part : *content) {
      const auto* ptype = text_member(&part, "type");
      if (!ptype) continue;
      if (*ptype == "reasoning" || *ptype == "text") {
        const auto* t = text_member(&part, "text");
        if (!t) continue;
        const auto trimmed = text::trim(*t);
        if (trimmed.empty()) continue;
        CliChatMessage m = base(ts, model);
        m.kind = std::string(*ptype == "reasoning" ? KIND_THINKING : KIND_ASSISTANT);
        m.content = std::string(trimmed);
        out.push_back(std::move(m));
      } else if (*ptype == "tool") {
        out.push_back(tool_message(part, ts, model));
      }
    }
  }
  // One message per row carries the figures, so the later fold counts them once; a row that made
  // no message drops them.
  if (stats && !out.empty()) out.back().stats = std::move(stats);
  return out;
}

namespace {
// NaN is tested first because it fails both range checks and converting it to an integer is
// undefined. Infinities end at the int64 limits.
std::int64_t ts_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double ms = std::floor(seconds * 1000.0);
  if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Addition overflows only when both operands have the same sign, so the sign of b tells which
// limit was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
}  // namespace

// Merges one turn's figures; each index in `group` must name a message that has stats. Say the
// user wrote at 10 s and answers at 12 s and 20 s took 3000 and 5000 ms: the end is 25000 and the
// duration 15000, waits included. With 5000 ms of generation and 300 output and reasoning tokens
// together, the speed is 60.
void fold_turn_stats(std::vector<CliChatMessage>& messages, bool start_known, std::int64_t start_ms,
                     const std::vector<std::size_t>& group) {
  if (group.empty() || !start_known) return;
  std::uint64_t sum = 0, out = 0;
  std::int64_t gsum = 0, end = start_ms;
  for (const auto i : group) {
    const auto& s = *messages[i].stats;
    out += s.tokens_out.value_or(0);
    sum += s.tokens_out.value_or(0) + s.reasoning.value_or(0);
    gsum = sat_add(gsum, s.gen_ms.value_or(0));
    if (s.duration_ms) end = std::max(end, sat_add(ts_ms(messages[i].timestamp), *s.duration_ms));
  }
  // The last answer text that has figures carries the turn's totals; a turn without one, such as a
  // turn whose figures all sit on tools, uses its last message with figures.
  std::size_t target = group.back();
  for (auto it = group.rbegin(); it != group.rend(); ++it) {
    if (messages[*it].kind && *messages[*it].kind == KIND_ASSISTANT) {
      target = *it;
      break;
    }
  }
  for (const auto i : group)
    if (i != target) messages[i].stats.reset();
  auto& s = *messages[target].stats;
  std::int64_t wall = 0;
  // When the end is not after the start, or the difference overflows, the message's own duration
  // stays.
  if (!__builtin_sub_overflow(end, start_ms, &wall) && wall > 0) s.duration_ms = wall;
  if (out != 0) s.tokens_out = out;
  if (gsum > 0) {
    s.gen_ms = gsum;
    if (sum > 0) s.tok_per_sec = static_cast<double>(sum) / (static_cast<double>(gsum) / 1000.0);
    else s.tok_per_sec.reset();
  } else {
    s.gen_ms.reset();
    s.tok_per_sec.reset();
  }
}

// A turn runs from one user message up to the next. The older store's "[compact]" marker has the
// user role, so it starts one too.
void fold_transcript_stats(std::vector<CliChatMessage>& messages) {
  bool start_known = false;
  std::int64_t start = 0;
  std::vector<std::size_t> group;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].role == "user") {
      fold_turn_stats(messages, start_known, start, group);
      group.clear();
      start_known = true;
      start = ts_ms(messages[i].timestamp);
      continue;
    }
    // Messages without figures stay out of the group, since fold_turn_stats reads stats unchecked.
    if (!messages[i].stats) continue;
    if (!start_known) {
      // Before the first user message the turn starts at the first figures seen.
      start_known = true;
      start = ts_ms(messages[i].timestamp);
    }
    group.push_back(i);
  }
  // The last turn has no user message after it to close it.
  fold_turn_stats(messages, start_known, start, group);
}

}  // namespace velkor::cli_sessions
