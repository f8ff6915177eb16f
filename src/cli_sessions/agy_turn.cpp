/*
 * Follows a running turn through its raw output lines and completes its steps at the end.
 * `on_line` and `after_parse` share the state's flag: the first opens the thinking indicator, the
 * second closes it once an answer or tool appears. `finish` uses the last status gathered on the
 * way, edits the steps in place and writes them to the index, so it belongs after the last line.
 */
#include "cli_sessions/agy_turn.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "cli_sessions/runs.h"
#include "platform/files/files.h"
#include "text/text.h"

namespace velkor::cli_sessions::agy_turn {

namespace {

// Both events carry the same part id, which ties the end to its start. Without an app nothing is
// sent, though the callers still move their flag.
void thinking_event(const AppHandle* app, std::string_view request_id, bool start) {
  if (app == nullptr) return;
  if (start) {
    stream_event(*app, request_id, "thinking", "start", std::string("p-thinking"), std::string(), std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt);
  } else {
    stream_event(*app, request_id, "thinking", "end", std::string("p-thinking"), std::nullopt, std::nullopt, true,
                 std::nullopt, std::nullopt);
  }
}

// The last non-blank PLANNER_RESPONSE thinking of the transcript, trimmed.
std::optional<std::string> transcript_thinking(std::string_view session_id) {
  auto file = agy_find_native_transcript_file(session_id);
  if (!file) return std::nullopt;
  // A transcript is the agent's own file; one past this size is not read.
  auto text = platform::read_regular_file(*file);
  if (!text) return std::nullopt;
  std::optional<std::string> kept;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // With no line feed left, `nl` is npos and `substr` takes the whole remainder, so an
    // unfinished last line is tried too.
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (v.is_discarded() || !v.is_object()) continue;
    auto type = v.find("type");
    auto thinking = v.find("thinking");
    if (type == v.end() || !type->is_string() || type->get_ref<const std::string&>() != "PLANNER_RESPONSE") continue;
    if (thinking == v.end() || !thinking->is_string()) continue;
    auto trimmed = text::trim(thinking->get_ref<const std::string&>());
    // Each later match replaces the earlier one, so the scan runs to the end of the file; blank
    // thinking does not displace a kept one.
    if (!trimmed.empty()) kept = std::string(trimmed);
  }
  return kept;
}

}  // namespace

bool auto_approve_from_index(const std::filesystem::path& index, const std::optional<std::string>& session_id) {
  // A blank id counts as no session, and the index is not read for it.
  if (!session_id || text::trim(*session_id).empty()) return false;
  auto entries = agy_index_read_at(index);
  auto it = entries.find(*session_id);
  return it != entries.end() && it->second.auto_approve.value_or(false);
}

void record(const IndexWrite& w, std::string_view session_id, const std::vector<CliContinueStep>& steps) {
  agy_index_upsert_at(w.index, session_id, w.folder, w.message, steps, w.model, w.auto_approve, w.project);
}

void on_line(State& s, const AppHandle* app, std::string_view request_id, std::string_view line) {
  // Replaced only when the line carries a status, so the last one known survives the lines after
  // it.
  if (auto status = antigravity_turn_status(line)) s.last_status = std::move(status);
  // Matches the raw text, without parsing, so the spelling must be exact, with no blank after the
  // colon. The flag keeps repeated matches from sending a second start while the indicator is
  // open; once closed, it can open again.
  if (!s.thinking_open && (line.find(R"("state":"ACTIVE")") != std::string_view::npos ||
                           line.find(R"("step_type":"agent_response")") != std::string_view::npos)) {
    thinking_event(app, request_id, true);
    s.thinking_open = true;
  }
}

void after_parse(State& s, const AppHandle* app, std::string_view request_id,
                 const std::vector<CliContinueStep>& steps) {
  if (!s.thinking_open) return;
  bool answered = std::any_of(steps.begin(), steps.end(), [](const CliContinueStep& st) {
    return st.kind == "tool" || st.kind == "assistant" || st.kind == "text_delta";
  });
  // Steps of other kinds, thinking among them, leave the indicator open.
  if (!answered) return;
  thinking_event(app, request_id, false);
  s.thinking_open = false;
}

void finish(State& s, const IndexWrite& w, const std::optional<std::string>& session_id,
            std::vector<CliContinueStep>& steps) {
  const bool has_thinking =
      std::any_of(steps.begin(), steps.end(), [](const CliContinueStep& st) { return st.kind == "thinking"; });
  // Thinking already received live wins; the transcript is read only when there is none.
  if (session_id && !has_thinking) {
    if (auto thinking = transcript_thinking(*session_id)) {
      auto at =
          std::find_if(steps.begin(), steps.end(), [](const CliContinueStep& st) { return st.kind == "assistant"; });
      // Thinking goes just before the first assistant step: tool, assistant becomes tool,
      // thinking, assistant. With no assistant step, or no steps at all, it goes to the front.
      if (at == steps.end()) at = steps.begin();
      steps.insert(at, CliContinueStep{"thinking", std::move(*thinking), std::nullopt, std::nullopt, std::nullopt,
                                       std::string("thinking")});
    }
  }
  // Joining comes before unwrapping, so that line breaks are judged on whole texts and not on
  // fragments.
  coalesce_text_steps(steps);
  for (auto& st : steps) {
    if (st.kind == "thinking" || st.kind == "assistant") st.content = unwrap_soft_lines(st.content);
  }
  // Added after the joining and unwrapping, so its text stays untouched, but before the index
  // write, so the entry includes it.
  if (auto outcome = antigravity_outcome_step(s.last_status)) steps.push_back(std::move(*outcome));
  if (session_id) record(w, *session_id, steps);
}

}  // namespace velkor::cli_sessions::agy_turn
