// An agent's output as the runs read it (the first byte picks the agent): one line through
// parse_cli_line, the rest as a whole output through parse_cli_output, and the session id.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_steps_check.h"

namespace cs = velkor::cli_sessions;

namespace {

constexpr std::array<std::string_view, 16> kAgents = {"claude", "amp",     "opencode", "kilo",        "mimo", "plan",
                                                      "muse",   "cline",   "copilot",  "antigravity", "pi",   "codex",
                                                      "gemini", "explore", "zed",      "Claude"};

velkor::fuzz::Kinds kinds_of(std::string_view agent) {
  if (agent == "cline") return {"text_delta", "thinking_delta", "tool", "tool_result"};
  if (agent == "copilot") return {"assistant", "thinking", "tool", "tool_result"};
  if (agent == "antigravity") return {"assistant", "thinking_delta", "text_delta", "tool", "tool_result"};
  if (agent == "muse") return {"text_delta", "assistant"};
  return velkor::fuzz::kOpencodeKinds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto agent = kAgents[data[0] % kAgents.size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto kinds = kinds_of(agent);

  const auto line = cs::parse_cli_line(agent, text);
  velkor::fuzz::check_steps(line, kinds);
  for (const auto& s : line) {
    // The echo of a line nothing understood never reaches the chat view.
    if (s.kind == "assistant" && velkor::text::trim(s.content) == velkor::text::trim(text)) __builtin_trap();
  }
  // Every agent's whole output may end as one answer of its trimmed text.
  kinds.push_back("assistant");
  velkor::fuzz::check_steps(cs::parse_cli_output(agent, text), kinds);
  (void)cs::extract_session_id(text);
  return 0;
}
