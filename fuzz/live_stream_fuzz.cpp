// An agent's output as a local turn reads it: the bytes cut into reads of chosen sizes, lines
// through LineReader, steps through parse_cli_line (or one answer a line for a text agent), and
// the steps through LiveStepStream on a clock that moves by chosen amounts. The events the chat
// view would get must rebuild the turn's result list exactly, and every event must be writable
// as strict UTF-8 JSON.
//
// Input: a 16-byte header, then the agent's output.
//   [0]      the agent
//   [1]      below 16: lines are cut at 1 + 8 * [1] bytes; otherwise the turn's own limit
//   [2..9]   read sizes, used in turn: 0 is a whole 8 KiB read, any other value that many bytes
//   [10..15] how far the clock moves before each line, used in turn, in units of 100 us
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/app_handle.h"
#include "cli_sessions/cli_sessions.h"
#include "platform/paths/paths.h"
#include "text/text.h"

namespace cs = velkor::cli_sessions;

namespace {

constexpr std::array<std::string_view, 10> kAgents = {"claude", "opencode", "cline", "copilot", "antigravity",
                                                      "muse",   "kilo",     "amp",   "mimo",    "codex"};
constexpr std::size_t kHeader = 16;
constexpr std::string_view kRequest = "r1";

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Keeps each payload as the chat view would get it. stream_event swallows what a sink throws, so
// a payload that cannot be written traps here rather than going missing.
class Recorder final : public velkor::EventSink {
 public:
  std::vector<velkor::Json> events;

  void event(std::string_view name, const velkor::Json& payload, std::optional<std::string_view> target) override {
    check(name == "cli-continue-step" && !target);
    try {
      (void)payload.dump();
    } catch (const nlohmann::json::exception&) {
      __builtin_trap();
    }
    events.push_back(payload);
  }
  void channel_message(std::uint64_t, std::uint64_t, const velkor::Json&) override { __builtin_trap(); }
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override { __builtin_trap(); }
  void channel_end(std::uint64_t, std::uint64_t) override { __builtin_trap(); }
};

// The lines of a whole output, split the plain way: the cuts must not change them.
std::vector<std::string> plain_lines(std::string_view out, std::size_t max_line) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const auto nl = out.find('\n');
    auto line = out.substr(0, nl);
    if (line.size() > max_line) line = line.substr(0, max_line);
    else if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(velkor::platform::utf8_lossy(line));
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> text_or_null(const velkor::Json& v) {
  if (v.is_null()) return std::nullopt;
  check(v.is_string());
  return v.get<std::string>();
}

bool is_part_name(std::string_view id) {
  if (id.size() < 2 || id[0] != 'p') return false;
  for (char c : id.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Inputs whose events cannot name each step alone are left out, not checked loosely: a tool id
// that is also a part name shares its events with a text part, and the output a tool call carries
// before its success is known is sent only with a later result.
bool checkable(const std::vector<std::vector<cs::CliContinueStep>>& lines) {
  for (const auto& steps : lines) {
    for (const auto& s : steps) {
      if (s.kind != "tool") continue;
      if (s.output && !s.success) return false;
      if (s.id && is_part_name(*s.id)) return false;
    }
  }
  return true;
}

struct Part {
  std::string kind;
  std::string text;
  std::optional<std::string> tool;
  std::optional<bool> success;
  std::optional<std::string> output;
  std::size_t ends = 0;
};

// The chat view's side: parts started, appended to and ended, by part id. A tool call the agent
// reports again under its id (running, then done) starts its part again; each start is one step
// of the list, and an end goes to the latest.
std::map<std::string, std::vector<Part>> rebuild(const std::vector<velkor::Json>& events) {
  std::map<std::string, std::vector<Part>> parts;
  for (const auto& e : events) {
    check(e.size() == 9 && e.at("requestId") == kRequest && e.at("sessionId").is_null());
    const auto part_id = text_or_null(e.at("partId"));
    check(part_id.has_value());
    const auto op = e.at("op").get<std::string>();
    const auto kind = e.at("kind").get<std::string>();
    const auto delta = text_or_null(e.at("delta"));
    const auto tool = text_or_null(e.at("tool"));
    const auto output = text_or_null(e.at("output"));
    const auto& success = e.at("success");
    check(success.is_null() || success.is_boolean());
    auto& seen = parts[*part_id];
    if (op == "start") {
      check(delta && success.is_null() && !output);
      check(seen.empty() || (kind == "tool" && seen.back().kind == "tool"));
      seen.push_back(Part{kind, *delta, tool, std::nullopt, std::nullopt, 0});
      continue;
    }
    check(!seen.empty());
    Part& part = seen.back();
    if (op == "append") {
      check(kind == part.kind && delta && !tool && success.is_null() && !output);
      part.text += *delta;
    } else if (op == "end") {
      check(kind == "tool" && part.kind == "tool" && !tool && (!delta || *delta == part.text));
      if (!success.is_null()) part.success = success.get<bool>();
      part.output = output;
      ++part.ends;
    } else {
      __builtin_trap();
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::string_view agent = kAgents[data[0] % kAgents.size()];
  const std::size_t max_line = data[1] < 16 ? 1 + std::size_t{8} * data[1] : std::size_t{64} << 20;
  const std::string_view out(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);

  // The reads as they come; their lines must be those of the whole output.
  cs::LineReader reader(max_line);
  std::vector<std::string> lines;
  const auto keep = [&lines](std::string line) { lines.push_back(std::move(line)); };
  for (std::size_t pos = 0, n = 0; pos < out.size(); ++n) {
    const std::size_t want = data[2 + n % 8] == 0 ? 8192 : data[2 + n % 8];
    const auto read = out.substr(pos, want);
    reader.feed(read, keep);
    pos += read.size();
  }
  reader.finish(keep);
  check(lines == plain_lines(out, max_line));
  for (const auto& line : lines) check(velkor::text::is_utf8(line));

  // Each non-blank line's steps, as the turn makes them.
  const bool is_json = cs::is_json_agent(agent);
  std::vector<std::vector<cs::CliContinueStep>> line_steps;
  cs::LineParseState state;
  for (const auto& line : lines) {
    if (velkor::text::trim(line).empty()) continue;
    std::vector<cs::CliContinueStep> steps;
    if (is_json) steps = cs::parse_cli_line(agent, line, &state);
    else
      steps.push_back(cs::CliContinueStep{"assistant", line, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    if (!steps.empty()) line_steps.push_back(std::move(steps));
  }
  if (!checkable(line_steps)) return 0;

  auto shared = std::make_shared<velkor::AppShared>();
  auto recorder = std::make_shared<Recorder>();
  shared->events.attach(recorder);
  const velkor::AppHandle app(shared);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  cs::LiveStepStream stream(&app, std::string(kRequest), std::make_shared<cs::SeenToolParts>(), [&now] { return now; });
  std::size_t n = 0;
  for (auto& steps : line_steps) {
    now += std::chrono::microseconds(100 * data[10 + n++ % 6]);
    for (auto& s : steps) stream.push(std::move(s));
    stream.end_of_line();
  }
  stream.finish();

  auto parts = rebuild(recorder->events);
  const auto& result = stream.steps();
  std::map<std::string, std::size_t> taken;
  for (std::size_t i = 0; i < result.size(); ++i) {
    const auto& s = result[i];
    const bool tool = s.kind == "tool";
    const std::string part_id = tool && s.id ? *s.id : "p" + std::to_string(i);
    const auto it = parts.find(part_id);
    const std::size_t k = taken[part_id]++;
    check(it != parts.end() && k < it->second.size());
    const Part& p = it->second[k];
    check(p.kind == s.kind && p.text == s.content && p.tool == s.tool);
    if (!tool) {
      check(p.ends == 0);
    } else if (p.ends == 0) {
      // No end was sent: nothing about the call's outcome is known.
      check(!s.success && !s.output);
    } else {
      check(p.success == s.success && p.output == s.output);
    }
  }
  // Every part started belongs to a step of the list.
  for (const auto& [part_id, seen] : parts) check(taken[part_id] == seen.size());
  return 0;
}
