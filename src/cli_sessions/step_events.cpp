/*
 * Reads a turn's steps from JSON text, joins neighbouring assistant texts, and sends step events
 * to the app. Reading is all or nothing: one step that cannot be read discards the whole list.
 * Sending goes the other way, from loose fields to one JSON object, and a standard exception on
 * that path does not reach the caller.
 */
#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "bridge/json_strict.h"
#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"

namespace velkor::cli_sessions {

namespace {

// An absent value becomes null instead of a missing key, so each payload carries the same keys.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// The checks stop at the first that fails, and the partly filled step is dropped with it.
std::optional<CliContinueStep> step_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  CliContinueStep step;
  if (required_text(v, "kind", step.kind) && required_text(v, "content", step.content) &&
      optional_member(v, "tool", step.tool) && optional_member(v, "success", step.success) &&
      optional_member(v, "output", step.output) && optional_member(v, "id", step.id)) {
    return step;
  }
  return std::nullopt;
}

// An empty array gives an empty list, while text that is not a JSON array gives nullopt, so the
// two stay distinct.
std::optional<std::vector<CliContinueStep>> steps_from_text(std::string_view text) {
  const auto doc = bridge::parse_json_strict(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<CliContinueStep> out;
  out.reserve(doc->size());
  for (const auto& v : *doc) {
    auto step = step_from_json(v);
    if (!step) return std::nullopt;
    out.push_back(std::move(*step));
  }
  return out;
}

void coalesce_text_steps(std::vector<CliContinueStep>& steps) {
  std::vector<CliContinueStep> out;
  out.reserve(steps.size());
  for (auto& s : steps) {
    if (s.kind == "assistant" && !out.empty() && out.back().kind == "assistant") {
      auto& prev = out.back().content;
      // The joined text stays the last step, so a third text in a row is added to it in turn: "a",
      // "b", a tool step, "c" end as three steps. Only the content is taken over; the other fields
      // remain those of the first step.
      prev = unwrap_soft_lines(prev + "\n" + s.content);
      continue;
    }
    out.push_back(std::move(s));
  }
  steps = std::move(out);
}

Json step_event_payload(std::string_view request_id, std::string_view kind, std::string_view op,
                        const std::optional<std::string>& part_id, const std::optional<std::string>& delta,
                        const std::optional<std::string>& tool, std::optional<bool> success,
                        const std::optional<std::string>& output, const std::optional<std::string>& session_id) {
  // Inserted in byte order of the keys: the bridge's value keeps insertion order, and the chat
  // view's event log compares payloads as text.
  Json o = Json::object();
  o["delta"] = opt(delta);
  o["kind"] = std::string(kind);
  o["op"] = std::string(op);
  o["output"] = opt(output);
  o["partId"] = opt(part_id);
  o["requestId"] = std::string(request_id);
  o["sessionId"] = opt(session_id);
  o["success"] = success ? Json(*success) : Json(nullptr);
  o["tool"] = opt(tool);
  return o;
}

void stream_event(const AppHandle& app, std::string_view request_id, std::string_view kind, std::string_view op,
                  const std::optional<std::string>& part_id, const std::optional<std::string>& delta,
                  const std::optional<std::string>& tool, std::optional<bool> success,
                  const std::optional<std::string>& output, const std::optional<std::string>& session_id) {
  if (request_id.empty() || !app) return;
  // The payload is built inside the try too, so an exception from building it is swallowed like
  // one from the send.
  try {
    app.emit("cli-continue-step",
             step_event_payload(request_id, kind, op, part_id, delta, tool, success, output, session_id));
  } catch (const std::exception&) {
    // A window that cannot take the event misses one part of a turn the result still carries.
  }
}

}  // namespace velkor::cli_sessions
