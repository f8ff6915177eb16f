// The OpenCode family's events (OpenCode, Kilo, MiMo, Claude Code, Amp): one reader that tells
// the shapes apart by their members, never by which agent printed them.
#include <nlohmann/json.hpp>

#include "cli_sessions/history.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::size_t RESULT_LIMIT = 4000;
constexpr std::size_t STATE_TEXT_LIMIT = 200;
constexpr std::size_t MCP_INPUT_LIMIT = 4000;

using Steps = std::vector<CliContinueStep>;
using J = nlohmann::json;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Copies the text, because the step outlives the parsed event that the looked-up pointer leads
// into.
std::optional<std::string> opt_text(const J* obj, const char* key) {
  const auto* s = text_member(obj, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

CliContinueStep step(std::string_view kind, std::string content) {
  return CliContinueStep{.kind = std::string(kind), .content = std::move(content)};
}

// A tool result's content as text: a JSON string as it is, any other value as compact JSON.
std::string result_text(const J* content) {
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  return compact_sorted(*content);
}

// Appends the steps of one message in the order of its items. `out` may already hold steps from
// earlier lines of the same text. Items without a type, or of a type not named here, are passed
// over.
void message_content(const J& items, Steps& out) {
  for (const auto& el : items) {
    const auto* type = text_member(&el, "type");
    if (!type) continue;
    if (*type == "text") {
      const auto* t = text_member(&el, "text");
      const auto trimmed = t ? text::trim(*t) : std::string_view{};
      if (!trimmed.empty()) out.push_back(step("assistant", std::string(trimmed)));
    } else if (*type == "thinking" || *type == "reasoning") {
      // The text may sit under either member; `thinking` is tried first.
      const auto* t = text_member(&el, "thinking");
      if (!t) t = text_member(&el, "text");
      const auto trimmed = t ? text::trim(*t) : std::string_view{};
      if (!trimmed.empty()) out.push_back(step("thinking", std::string(trimmed)));
    } else if (*type == "tool_use") {
      auto s = step("tool", input_summary(member(&el, "input")));
      const auto* name = text_member(&el, "name");
      s.tool = name ? *name : "tool";
      // The result comes on a later line; the id lets the stream find this call again.
      s.id = opt_text(&el, "id");
      out.push_back(std::move(s));
    } else if (*type == "tool_result") {
      const auto text = result_text(member(&el, "content"));
      std::optional<std::string> output;
      // A blank result leaves `output` unset, and the attachment below then keeps the output the
      // call already had.
      if (!text::trim(text).empty()) output = truncate(text, RESULT_LIMIT);
      const auto* is_error = member(&el, "is_error");
      // Only a boolean `is_error` of true marks a failure; a missing or non-boolean one counts as
      // success.
      const bool success = is_error && is_error->is_boolean() ? !is_error->get<bool>() : true;
      CliContinueStep* target = nullptr;
      for (auto it = out.rbegin(); it != out.rend(); ++it) {
        if (it->kind == "tool") {
          target = &*it;
          break;
        }
      }
      if (target) {
        if (output) target->output = std::move(output);
        target->success = success;
      } else {
        // Its call was on an earlier line: the result goes on as a step of its own.
        auto s = step("tool_result", "");
        s.output = std::move(output);
        s.success = success;
        s.id = opt_text(&el, "tool_use_id");
        out.push_back(std::move(s));
      }
    }
  }
}

// Handles a delta nested in a `delta` object as well as one written flat in the event. A
// `content_block_delta` with index 2 and a delta of type "thinking_delta" gives a thinking_delta
// step with the id "cb2", so the pieces of one block share an id.
void delta_event(const J& event, const std::string& event_type, Steps& out) {
  const J* d = object_member(&event, "delta");
  if (!d) d = &event;
  const auto* dtype = text_member(d, "type");
  // The delta's own type decides when there is one, as `content_block_delta` alone does not tell
  // thinking from text.
  const std::string_view delta_type = dtype ? std::string_view(*dtype) : std::string_view(event_type);
  const auto* t = text_member(d, "text");
  if (!t) t = text_member(d, "thinking");
  if (!t || t->empty()) return;
  const bool thinking =
      contains(delta_type, "thinking") || contains(delta_type, "reasoning") || event_type == "thinking_delta";
  auto s = step(thinking ? "thinking_delta" : "text_delta", *t);
  if (const auto* index = member(&event, "index")) s.id = "cb" + compact_sorted(*index);
  out.push_back(std::move(s));
}

// Finds the object that describes the content, whichever wrapper it came in. It does not return
// null: an event with no wrapper is its own part. The pointer leads into `event` and is valid only
// as long as that is.
const J* find_part(const J& event) {
  const J* props = object_member(&event, "properties");
  const J* ev = object_member(&event, "event");
  const J* ev_props = object_member(ev, "properties");
  const J* payload = object_member(&event, "payload");
  const J* payload_props = object_member(payload, "properties");
  // The order matters: the bare payload comes last, or it would hide a `part` held inside it or in
  // its properties.
  for (const J* p : {object_member(&event, "part"), object_member(props, "part"), object_member(ev, "part"),
                     object_member(ev_props, "part"), object_member(payload, "part"),
                     object_member(payload_props, "part"), payload}) {
    if (p) return p;
  }
  return &event;
}

// Takes the first usage figures found, those nearest the content first, and returns null when
// there are none. The pointer leads into the event, so the caller copies the value before adding
// to it.
const J* find_usage(const J& event, const J* part) {
  const J* props = object_member(&event, "properties");
  for (const J* u : {member(part, "tokens"), member(&event, "tokens"), member(props, "tokens"),
                     member(object_member(props, "info"), "tokens"), member(&event, "usage")}) {
    if (u) return u;
  }
  return nullptr;
}

void tool_part(const J* part, Steps& out) {
  std::string name;
  // A `tool` member wins over `name` even when it is not text; the name is then "tool".
  if (const auto* t = member(part, "tool")) {
    name = t->is_string() ? t->get<std::string>() : "tool";
  } else {
    const auto* n = text_member(part, "name");
    name = n ? *n : "tool";
  }
  const J* state = object_member(part, "state");
  // The shared helpers take a Json, so the state is copied once for them. `st` points into this
  // local copy, or is null when the part has no state.
  std::optional<Json> state_value;
  if (state) state_value.emplace(*state);
  const Json* st = state_value ? &*state_value : nullptr;

  std::string summary = tool_state_fields(st, name);
  // With no summary from the known fields, the first non-blank text among path, command and
  // content stands in.
  if (state && text::trim(summary).empty()) {
    for (const char* key : {"path", "command", "content"}) {
      const auto* v = text_member(state, key);
      if (v && !text::trim(*v).empty()) {
        summary = truncate(*v, STATE_TEXT_LIMIT);
        break;
      }
    }
  }
  // This cut comes before the MCP cases, which put in longer text under limits of their own.
  summary = truncate(summary, SUMMARY_LIMIT);

  const auto lower = text::ascii_lower(name);
  const J* input = member(state, "input");
  if (contains(lower, "mcp") && input) {
    std::string pretty;
    try {
      pretty = pretty_sorted(*input);
    } catch (const std::exception&) {
      pretty = compact_sorted(*input);
    }
    if (!text::trim(pretty).empty()) summary = truncate_chars(pretty, MCP_INPUT_LIMIT);
  }
  // A recognised MCP request replaces the summary and also the name, so the output lookup and the
  // name tests further down see "mcp".
  if (auto requests = mcp_requests_from_tool(name, st)) {
    summary = mcp_request_text(*requests, opt_text(object_member(state, "input"), "code"));
    name = "mcp";
  }
  const auto* status = text_member(state, "status");
  auto s = step("tool", std::move(summary));
  s.tool = name;
  // A call still under way has a status that is neither success nor failure, and its `success`
  // stays unset.
  s.success = tool_status_success(status ? std::optional<std::string_view>(*status) : std::nullopt);
  s.output = tool_output_text(st, name);
  s.id = opt_text(part, "id");
  out.push_back(std::move(s));

  // Lowered again because the name may have become "mcp" since the first time.
  const auto lower_name = text::ascii_lower(name);
  if (contains(lower_name, "todo") && input) {
    const J* todos = member(input, "todos");
    if (!todos) todos = member(input, "items");
    if (todos) {
      auto t = step("todo", compact_sorted(*todos));
      t.tool = "todo";
      out.push_back(std::move(t));
    }
  }
  // "ask" has to be the whole name: as a part of a name it would also match "task".
  if (input && (lower_name == "ask" || contains(lower_name, "question") || contains(lower_name, "ask_user") ||
                contains(lower_name, "askuser"))) {
    auto a = step("ask", compact_sorted(*input));
    a.tool = name;
    out.push_back(std::move(a));
  }
}

// The message comes from the error itself, then from its `data`, then from its name, then from a
// fixed text. An event without an `error` member is read as the error.
void error_event(const J& event, Steps& out) {
  const J* err = member(&event, "error");
  if (!err) err = &event;
  std::string message;
  if (const auto* m = text_member(err, "message")) {
    message = *m;
  } else if (const auto* dm = text_member(object_member(err, "data"), "message")) {
    message = *dm;
  } else if (const auto* n = text_member(err, "name")) {
    message = *n;
  } else {
    message = "OpenCode error";
  }
  const auto* name = text_member(err, "name");
  // The name goes in front only when the message does not hold it already. "APIError" with "rate
  // limited" gives "Error: APIError: rate limited", while a message taken from the name is not
  // doubled.
  std::string text = name && !name->empty() && !contains(message, *name) ? *name + ": " + message : message;
  auto s = step("assistant", "Error: " + text);
  s.success = false;
  out.push_back(std::move(s));
}

// One event can give a usage step and content steps besides. Usage is added first and does not end
// the work; a delta does end it.
void part_event(const J& event, const std::string& event_type, Steps& out) {
  const J* part = find_part(event);
  const auto* ptype = text_member(part, "type");
  // The part's own type decides, and the event's type fills in when the part has none.
  const std::string part_type = ptype ? *ptype : event_type;

  if (const J* usage = find_usage(event, part)) {
    // Copied because the event is const and the cost has to go into the same object. Figures that
    // are not an object are passed on without the cost.
    J value = *usage;
    const auto* cost = member(&event, "total_cost_usd");
    if (value.is_object() && cost && cost->is_number()) value["cost"] = *cost;
    out.push_back(step("usage", compact_sorted(value)));
  }

  const auto* delta = text_member(part, "delta");
  if (!delta) delta = text_member(&event, "delta");
  // Returning after the delta keeps a part that also holds its text so far from adding the same
  // words again as a whole message.
  if (delta && !delta->empty()) {
    const bool thinking = part_type == "thinking" || part_type == "reasoning" || contains(event_type, "reasoning") ||
                          contains(event_type, "thinking");
    auto s = step(thinking ? "thinking_delta" : "text_delta", *delta);
    s.id = opt_text(part, "id");
    out.push_back(std::move(s));
    return;
  }

  if (part_type == "text" || part_type == "message") {
    const auto* t = text_member(part, "text");
    if (!t) t = text_member(part, "content");
    const auto trimmed = t ? text::trim(*t) : std::string_view{};
    if (trimmed.empty()) return;
    auto s = step("assistant", std::string(trimmed));
    s.id = opt_text(part, "id");
    out.push_back(std::move(s));
  } else if (part_type == "thinking" || part_type == "reasoning") {
    const J* source = member(part, "text") ? part : &event;
    const auto* t = text_member(source, "text");
    const auto trimmed = t ? text::trim(*t) : std::string_view{};
    const auto* pm = member(part, "metadata");
    const auto* em = member(&event, "metadata");
    // Thinking without text still gives a step, with empty content, when the part or the event has
    // metadata that is not null.
    const bool metadata = (pm && !pm->is_null()) || (em && !em->is_null());
    if (trimmed.empty() && !metadata) return;
    auto s = step("thinking", std::string(trimmed));
    s.id = opt_text(part, "id");
    out.push_back(std::move(s));
  } else if (part_type == "tool" || part_type == "tool_use") {
    tool_part(part, out);
  } else if (part_type == "error") {
    error_event(event, out);
  } else if (part_type == "todo.updated") {
    if (const auto* todos = member(object_member(&event, "properties"), "todos")) {
      auto s = step("todo", compact_sorted(*todos));
      s.tool = "todo";
      out.push_back(std::move(s));
    }
  } else if (part_type == "question.asked" || part_type == "question.v2.asked") {
    const auto* qs = member(object_member(&event, "properties"), "questions");
    // Only the first question becomes a step. The emptiness test is needed because `front()` on an
    // empty array is undefined.
    if (qs && qs->is_array() && !qs->empty()) {
      auto s = step("ask", compact_sorted(qs->front()));
      s.tool = "question";
      out.push_back(std::move(s));
    }
  }
}

// Adds the steps of one line, or nothing when it is not a JSON object. The test for an opening
// brace drops plain log lines before any parsing. A line with a `message.content` array goes item
// by item; other events are sorted by their type.
void parse_line(std::string_view raw, Steps& out) {
  const auto line = text::trim(raw);
  if (line.empty() || line.front() != '{') return;
  const J event = J::parse(line.begin(), line.end(), nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  if (const auto* content = member(object_member(&event, "message"), "content"); content && content->is_array()) {
    // Marks where this line's steps begin, so the patch below cannot land on a step from an
    // earlier line.
    const auto first = out.size();
    message_content(*content, out);
    // What an edit changed, kept beside its result (Claude Code's `tool_use_result`), is the
    // result's output: the diff, not the tool's sentence.
    const J* kept = object_member(&event, "tool_use_result");
    const std::optional<Json> result = kept ? std::optional<Json>(Json(*kept)) : std::nullopt;
    if (auto patch = edit_result_patch(result ? &*result : nullptr)) {
      // Runs from the newest step back to `first`. The index is unsigned, so the loop counts one
      // above the element it reads and does not wrap below zero when `first` is 0.
      for (auto i = out.size(); i > first; --i) {
        if (out[i - 1].kind == "tool_result" || out[i - 1].kind == "tool") {
          out[i - 1].output = std::move(*patch);
          // The patch has been moved from, so the search must end at the first match.
          break;
        }
      }
    }
    return;
  }
  const auto* type = text_member(&event, "type");
  const std::string event_type = type ? *type : std::string();
  if (event_type == "text_delta" || event_type == "thinking_delta" || event_type == "content_block_delta") {
    delta_event(event, event_type, out);
  } else {
    part_event(event, event_type, out);
  }
}

}  // namespace

// Has three answers: "completed" gives true, "failed" gives false, and "running", like no status
// at all, gives no value.
std::optional<bool> tool_status_success(const std::optional<std::string_view>& status) {
  if (!status) return std::nullopt;
  if (*status == "completed" || *status == "success") return true;
  if (*status == "error" || *status == "failed") return false;
  return std::nullopt;
}

std::vector<CliContinueStep> parse_opencode_run_json(std::string_view text) {
  Steps out;
  std::size_t pos = 0;
  // The bound includes the end itself: after a final line break `pos` equals the size, `substr`
  // there is still valid and gives an empty line, and the loop ends.
  while (pos <= text.size()) {
    const auto nl = text.find('\n', pos);
    parse_line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos), out);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // This applies only when no line gave a step; a single step is enough to keep the raw text out.
  // Blank text gives an empty list.
  if (out.empty()) {
    // The one sign of output nothing here understood.
    const auto whole = text::trim(text);
    if (!whole.empty()) out.push_back(step("assistant", std::string(whole)));
  }
  return out;
}

}  // namespace velkor::cli_sessions
