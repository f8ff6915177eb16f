// An agent's output line to its parser, tool names to the registry's, and the session id an
// output line announces.
#include <nlohmann/json.hpp>

#include "cli_sessions/json_view.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "text/text.h"
#include "tool_registry/tool_registry.h"

namespace velkor::cli_sessions {

namespace {

// Agents whose lines are the OpenCode family's events. plan, build, general and explore are
// OpenCode itself under another agent name.
bool opencode_family(const Agent& a) {
  return a.opencode_run() || a.is(AgentKind::Kilo) || a.is(AgentKind::MiMo) || a.is(AgentKind::Claude) ||
         a.is(AgentKind::Amp);
}

std::optional<std::string> nonblank_trimmed(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::vector<CliContinueStep> parse_cli_line(std::string_view agent, std::string_view raw, LineParseState* state) {
  const auto line = text::trim(raw);
  if (line.empty() || line.front() != '{') return {};
  std::vector<CliContinueStep> steps;
  const Agent who = agent_of(agent);
  if (opencode_family(who)) {
    steps = parse_opencode_run_json(line);
    // A line the parser did not understand comes back whole as an answer: raw JSON in the chat
    // (a Claude init line, a stray tool result) is noise, not an answer.
    std::erase_if(steps,
                  [&](const CliContinueStep& s) { return s.kind == "assistant" && text::trim(s.content) == line; });
  } else if (who.is(AgentKind::Muse)) {
    if (auto m = tool_registry::check_envelope(agent, line)) {
      steps.push_back(CliContinueStep{.kind = std::string(m->kind), .content = std::move(m->text)});
    }
  } else if (who.is(AgentKind::Cline)) {
    steps = parse_cline_event(line);
    if (state && state->cline.observe(line)) {
      std::erase_if(steps, [](const CliContinueStep& s) { return s.kind != "tool" && s.kind != "tool_result"; });
    }
  } else if (who.is(AgentKind::Copilot)) {
    steps = parse_copilot_event(line);
  } else if (who.is(AgentKind::Antigravity)) {
    steps = parse_antigravity_event(line);
  }
  for (auto& s : steps) {
    if (s.kind != "tool" || !s.tool) continue;
    if (text::trim(*s.tool).empty()) continue;
    s.tool = registry_tool_name(agent, *s.tool);
  }
  return steps;
}

std::vector<CliContinueStep> parse_cli_output(std::string_view agent, std::string_view output) {
  std::vector<CliContinueStep> out;
  if (is_json_agent(agent)) {
    LineParseState state;
    std::size_t pos = 0;
    while (pos <= output.size()) {
      const auto nl = output.find('\n', pos);
      auto line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto steps = parse_cli_line(agent, line, &state);
      out.insert(out.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    if (!out.empty()) return out;
  }
  const auto whole = text::trim(output);
  if (!whole.empty()) out.push_back(CliContinueStep{.kind = "assistant", .content = std::string(whole)});
  return out;
}

std::optional<std::string> extract_session_id(std::string_view raw) {
  const auto line = text::trim(raw);
  const nlohmann::json v = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;

  // Conversation ids: the first of these names that exists decides, whatever it holds.
  const nlohmann::json* conversation = member(&v, "conversation_id");
  if (!conversation) conversation = member(&v, "conversationId");
  for (const char* outer : {"result", "step_update"}) {
    if (conversation) break;
    const nlohmann::json* o = member(&v, outer);
    conversation = member(o, "conversation_id");
    if (!conversation) conversation = member(o, "conversationId");
  }
  if (conversation) {
    if (auto id = nonblank_trimmed(conversation)) return id;
  }

  const auto* type = text_member(&v, "type");
  // Copilot names a session only on its closing line: {"type":"result","sessionId":...}.
  if (type && *type == "result") {
    if (auto id = nonblank_trimmed(member(&v, "sessionId"))) return id;
  }
  if (type && (*type == "status" || *type == "session_snapshot" || *type == "agent_event")) {
    const nlohmann::json* payload = member(&v, "payload");
    const nlohmann::json* found = member(payload, "sessionId");
    if (!found) found = member(member(payload, "snapshot"), "sessionId");
    if (!found) found = member(&v, "sessionId");
    if (auto id = nonblank_trimmed(found)) return id;
  }

  const nlohmann::json* part = member(&v, "part");
  const nlohmann::json* props = member(&v, "properties");
  for (const nlohmann::json* id : {member(&v, "sessionID"), member(part, "sessionID"), member(props, "sessionID"),
                                   member(member(props, "part"), "sessionID"), member(&v, "session_id")}) {
    if (id && id->is_string()) return id->get<std::string>();
  }
  const nlohmann::json* stream = member(&v, "stream");
  if (const auto* kind = text_member(stream, "kind"); kind && *kind == "session") {
    if (const auto* id = text_member(stream, "id")) return *id;
  }
  return std::nullopt;
}

}  // namespace velkor::cli_sessions
