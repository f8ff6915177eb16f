// Cline, Copilot and Antigravity: one event per line, each in its agent's own format, nothing
// kept between lines.
#include <nlohmann/json.hpp>

#include "cli_sessions/cline_result.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "text/text.h"

namespace velkor::cli_sessions {

namespace {

constexpr std::size_t CLINE_OUTPUT_LIMIT = 8000;
constexpr std::size_t PARAM_VALUE_CHARS = 160;
constexpr std::size_t PARAM_ENTRIES = 3;

using Steps = std::vector<CliContinueStep>;
using J = nlohmann::json;

// Parsing runs with exceptions off, so broken text gives a discarded value instead of a throw.
// That value, and valid JSON that is not an object, both become null, and the callers look members
// up in the result without a check of their own.
J parse_object(std::string_view line) {
  const auto t = text::trim(line);
  J v = J::parse(t.begin(), t.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return J();
  return v;
}

CliContinueStep step(std::string_view kind, std::string content) {
  return CliContinueStep{.kind = std::string(kind), .content = std::move(content)};
}

// An absent string matches nothing, so a lookup's result can be compared directly without a null
// test.
bool is(const std::string* s, std::string_view v) { return s && *s == v; }

// A JSON string as it is, any other value as its compact text.
template <class V>
std::string value_text(const V& v) {
  return v.is_string() ? v.template get<std::string>() : compact_sorted(v);
}

// A tool's start and its result are separate lines, and both derive their id here from the same
// `step_index`, which is what pairs them. An index of 7 gives "step-7"; a negative, fractional or
// non-numeric one gives no id.
std::optional<std::string> antigravity_step_id(const J* s) {
  const auto* index = member(s, "step_index");
  if (!index) return std::nullopt;
  // Read as unsigned first, so an index above the signed 64-bit maximum keeps its value.
  if (index->is_number_unsigned()) return "step-" + std::to_string(index->get<std::uint64_t>());
  if (index->is_number_integer() && index->get<std::int64_t>() >= 0) {
    return "step-" + std::to_string(index->get<std::int64_t>());
  }
  return std::nullopt;
}

// A one-line summary of a call's parameters as key=value pairs. Parameters {"b": 2, "a": " x "}
// give "a=x b=2": the keys are sorted, each value is trimmed and cut, and blank values are left
// out. Parameters that are not an object are returned whole as compact JSON.
template <class V>
std::string params_summary(const V* tool_info) {
  const V* params = member(tool_info, "parameters");
  if (!params) return {};
  if (!params->is_object()) return compact_sorted(*params);
  // Only pointers to the values are gathered, so `tool_info` must stay alive and unchanged until
  // the summary is built. Sorting by key makes the text the same whatever order V keeps its
  // members in.
  std::vector<std::pair<std::string, const V*>> members;
  for (auto it = params->begin(); it != params->end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  std::size_t taken = 0;
  for (const auto& [key, value] : members) {
    // The limit counts the pairs written, not the members visited: with a blank first value and
    // four filled ones after it, the second, third and fourth members are shown.
    if (taken == PARAM_ENTRIES) break;
    const std::string text = value_text(*value);
    const auto trimmed = text::trim(text);
    if (trimmed.empty()) continue;
    // The count before the increment decides the space, so the first pair gets none and each later
    // pair gets one.
    if (taken++) out += ' ';
    out += key;
    out += '=';
    out += first_chars(trimmed, PARAM_VALUE_CHARS);
  }
  return out;
}

// One name for each denied action, with `display_name` preferred over `action`. An element with
// neither as text is skipped, and a value that is not an array gives an empty list, so the result
// can be shorter than the input.
template <class V>
std::vector<std::string> denied_names(const V& denied_actions) {
  std::vector<std::string> names;
  if (!denied_actions.is_array()) return names;
  for (const auto& el : denied_actions) {
    if (const auto* n = text_member(&el, "display_name")) {
      names.push_back(*n);
    } else if (const auto* a = text_member(&el, "action")) {
      names.push_back(*a);
    }
  }
  return names;
}

}  // namespace

// Gives at most one step per line. Anything but an `agent_event` with an `event` object gives
// none, and so do the ends of text and reasoning blocks, because only a tool's end carries
// something new to show.
std::vector<CliContinueStep> parse_cline_event(std::string_view line) {
  Steps out;
  const J v = parse_object(line);
  if (!is(text_member(&v, "type"), "agent_event")) return out;
  const J* e = object_member(&v, "event");
  if (!e) return out;
  const auto* type = text_member(e, "type");
  const auto* content_type = text_member(e, "contentType");
  // A call and its end carry the call's id, which pairs them even when a subagent's calls come
  // between.
  const auto* call_id = text_member(e, "toolCallId");
  if (is(type, "content_start")) {
    if (is(content_type, "text")) {
      const auto* t = text_member(e, "text");
      // Only an empty delta is dropped. One made of blanks is kept untrimmed, since it may be the
      // space between two words of the stream.
      if (t && !t->empty()) out.push_back(step("text_delta", *t));
    } else if (is(content_type, "tool")) {
      auto s = step("tool", input_summary(member(e, "input")));
      const auto* name = text_member(e, "toolName");
      s.tool = name ? *name : "tool";
      if (call_id) s.id = *call_id;
      out.push_back(std::move(s));
    } else if (is(content_type, "reasoning")) {
      const auto* t = text_member(e, "reasoning");
      if (t && !t->empty()) out.push_back(step("thinking_delta", *t));
    }
  } else if (is(type, "content_end") && is(content_type, "tool")) {
    auto s = step("tool_result", "");
    auto result = cline_tool_result(member(e, "output"));
    // An error marks the call as failed whatever the output said. Its text is used only when the
    // output is blank, so output that was printed before the failure is kept.
    if (const auto* error = text_member(e, "error")) {
      result.success = false;
      if (text::trim(result.text).empty()) result.text = *error;
    }
    // The cut comes after the error text may have been put in, so that text is held to the same
    // limit.
    s.output = truncate_chars(result.text, CLINE_OUTPUT_LIMIT);
    s.success = result.success;
    if (call_id) s.id = *call_id;
    out.push_back(std::move(s));
  } else if (is(type, "usage")) {
    // The figures of one request: the context it used and what it wrote.
    J usage = J::object();
    // Members are renamed and copied only when they are numbers. With inputTokens 1200,
    // outputTokens 30 and cacheReadTokens 1000 the step holds input 1200, output 30 and a cache
    // object with read 1000.
    for (const auto& [from, to] : {std::pair{"inputTokens", "input"}, std::pair{"outputTokens", "output"}}) {
      if (const auto* n = member(e, from); n && n->is_number()) usage[to] = *n;
    }
    J cache = J::object();
    for (const auto& [from, to] : {std::pair{"cacheReadTokens", "read"}, std::pair{"cacheWriteTokens", "write"}}) {
      if (const auto* n = member(e, from); n && n->is_number()) cache[to] = *n;
    }
    if (!cache.empty()) usage["cache"] = std::move(cache);
    if (const auto* cost = member(e, "totalCost"); cost && cost->is_number()) usage["cost"] = *cost;
    // A cache or cost figure alone gives no step: at least one of input and output must be there.
    if (usage.contains("input") || usage.contains("output")) out.push_back(step("usage", compact_sorted(usage)));
  }
  return out;
}

// Keeps the set of subagents now running across lines and tells whether there is one after this
// line. It must therefore see the lines in stream order; a line of another type leaves the set
// alone but still gets the current answer.
bool ClineAgents::observe(std::string_view line) {
  const J v = parse_object(line);
  if (is(text_member(&v, "type"), "hook_event")) {
    const auto* hook = text_member(&v, "hookEventName");
    const auto* agent = text_member(&v, "agentId");
    const auto* parent = text_member(&v, "parentAgentId");
    // An agent without a parent is not a subagent, so its start and end leave the set untouched.
    if (agent && parent && !parent->empty()) {
      // The set changes before the answer is given: a subagent's own start line already reports
      // true, and the end line of the last one reports false.
      if (is(hook, "agent_start")) children_.insert(*agent);
      if (is(hook, "agent_end")) children_.erase(*agent);
    }
  }
  return !children_.empty();
}

// Gives at most one step per line. A missing `data` is passed on to the lookups as null, so a tool
// event without it still gives a step, while a message without it gives none.
std::vector<CliContinueStep> parse_copilot_event(std::string_view line) {
  Steps out;
  const J v = parse_object(line);
  const auto* type = text_member(&v, "type");
  if (!type) return out;
  const J* data = object_member(&v, "data");
  if (*type == "assistant.message") {
    const auto* c = text_member(data, "content");
    const auto t = c ? text::trim(*c) : std::string_view{};
    if (!t.empty()) out.push_back(step("assistant", std::string(t)));
  } else if (*type == "reasoning") {
    if (!data) return out;
    // `text` is read only when there is no `content` member at all.
    const auto* c = member(data, "content") ? text_member(data, "content") : text_member(data, "text");
    const auto t = c ? text::trim(*c) : std::string_view{};
    if (!t.empty()) out.push_back(step("thinking", std::string(t)));
  } else if (*type == "tool.execution_start") {
    auto s = step("tool", input_summary(member(data, "arguments")));
    const auto* name = text_member(data, "toolName");
    s.tool = name ? *name : "tool";
    if (const auto* id = text_member(data, "toolCallId")) s.id = *id;
    out.push_back(std::move(s));
  } else if (*type == "tool.execution_complete") {
    // The call began on an earlier line; its id lets the stream complete that call.
    auto s = step("tool_result", "");
    if (const auto* id = text_member(data, "toolCallId")) s.id = *id;
    // Without a boolean `success` the field stays unset, which keeps an unknown outcome apart from
    // a failed one.
    if (const auto* ok = member(data, "success"); ok && ok->is_boolean()) s.success = ok->get<bool>();
    if (const auto* c = text_member(object_member(data, "result"), "content")) s.output = copilot_tool_output(*c);
    out.push_back(std::move(s));
  }
  return out;
}

// Removes the shell's closing status line from a tool's output. "ok\n<shellId: 3 with exit code
// 0>\n" becomes "ok\n". The last line must have the opening, the closing bracket and the exit code
// text; otherwise the output is returned whole, its trailing line ends included.
std::string copilot_tool_output(std::string_view output) {
  std::string_view rest = output;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  const auto nl = rest.rfind('\n');
  const std::string_view last = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
  if (!last.starts_with("<shellId: ") || !last.ends_with(">") || last.find(" exit code ") == std::string_view::npos) {
    return std::string(output);
  }
  // `rest` is a prefix of `output`, so a position found in one holds in the other. The line end
  // before the status line is kept, and output that was only the status line becomes empty.
  return std::string(nl == std::string_view::npos ? std::string_view() : output.substr(0, nl + 1));
}

std::string antigravity_tool_params_summary(const Json* tool_info) { return params_summary(tool_info); }

std::vector<std::string> antigravity_denied_action_names(const Json& denied_actions) {
  return denied_names(denied_actions);
}

// A `result` event can give two steps, first the denied actions and then the error, since the two
// are checked independently. A `step_update` gives at most one.
std::vector<CliContinueStep> parse_antigravity_event(std::string_view line) {
  Steps out;
  const J v = parse_object(line);
  const auto* event = text_member(&v, "event");
  if (is(event, "result")) {
    const J* r = member(&v, "result");
    if (!r) return out;
    if (const auto* denied = member(r, "denied_actions"); denied && denied->is_array()) {
      const auto names = denied_names(*denied);
      if (!names.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (i) joined += ", ";
          joined += names[i];
        }
        auto s = step("tool", "Antigravity denied " + joined +
                                  " \u2014 headless mode cannot prompt for permission. Allow it in "
                                  "~/.gemini/antigravity-cli/settings.json (permissions.allow).");
        s.tool = "permission_denied";
        s.success = false;
        out.push_back(std::move(s));
      }
    }
    if (is(text_member(r, "status"), "ERROR")) {
      // The text comes from `error`, then from `message`, then from a fixed sentence, so a failed
      // turn is shown even when it brings no reason.
      const auto* m = text_member(r, "error");
      if (!m) m = text_member(r, "message");
      auto s = step("assistant", "Error: " + (m ? *m : std::string("Antigravity turn ended with an error.")));
      s.success = false;
      out.push_back(std::move(s));
    }
    return out;
  }
  if (!is(event, "step_update")) return out;
  const J* s = member(&v, "step_update");
  if (!s) return out;
  const auto* state_text = text_member(s, "state");
  const std::string_view state = state_text ? std::string_view(*state_text) : std::string_view{};
  const auto* step_type = text_member(s, "step_type");
  const auto id = antigravity_step_id(s);
  if (is(step_type, "tool")) {
    if (state == "ACTIVE") {
      auto t = step("tool", params_summary(member(s, "tool_info")));
      const auto* name = text_member(s, "tool_name");
      t.tool = name ? *name : std::string();
      t.id = id;
      out.push_back(std::move(t));
    } else {
      // Each state other than ACTIVE lands here as a result, a missing state included, and only
      // DONE counts as success.
      auto t = step("tool_result", "");
      if (const auto* o = member(member(s, "tool_info"), "output")) {
        const auto text = value_text(*o);
        const auto trimmed = text::trim(text);
        // Blank output leaves the field unset instead of storing an empty string.
        if (!trimmed.empty()) t.output = std::string(trimmed);
      }
      t.success = state == "DONE";
      t.id = id;
      out.push_back(std::move(t));
    }
    return out;
  }
  const bool thinking = is(step_type, "thinking") || is(step_type, "reasoning");
  if (thinking || is(step_type, "agent_response")) {
    const auto* d = text_member(s, "text_delta");
    if (!d || d->empty()) return out;
    // The closing update repeats blanks the stream has already shown.
    if (state == "DONE" && text::trim(*d).empty()) return out;
    auto t = step(thinking ? "thinking_delta" : "text_delta", *d);
    t.id = id;
    out.push_back(std::move(t));
  }
  return out;
}

// Empty both for a line that is not a `result` event and for a result without a status text. A
// caller that reads a whole stream has to keep the status it found, because a later line can give
// an empty answer again.
std::optional<std::string> antigravity_turn_status(std::string_view line) {
  const J v = parse_object(line);
  if (!is(text_member(&v, "event"), "result")) return std::nullopt;
  const auto* status = text_member(member(&v, "result"), "status");
  return status ? std::optional<std::string>(*status) : std::nullopt;
}

// Turns the final status into a closing notice. SUCCESS needs none; a status of "CANCELED" gives
// "Antigravity reported the turn as CANCELED."; no status at all means the stream stopped before
// its result. Both notices are marked as failed.
std::optional<CliContinueStep> antigravity_outcome_step(const std::optional<std::string>& status) {
  if (status && *status == "SUCCESS") return std::nullopt;
  auto s = step("tool", status ? "Antigravity reported the turn as " + *status + "."
                               : std::string("Antigravity ended the stream before it reported a result \u2014 this "
                                             "turn may be incomplete."));
  s.tool = "run_status";
  s.success = false;
  return s;
}

}  // namespace velkor::cli_sessions
