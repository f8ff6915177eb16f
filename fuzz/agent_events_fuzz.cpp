// Cline, Copilot and Antigravity lines (the first byte picks the parser): any bytes give at most
// one, one and two steps of the parser's kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_steps_check.h"

namespace cs = velkor::cli_sessions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto steps = cs::parse_cline_event(line);
      if (steps.size() > 1) __builtin_trap();
      velkor::fuzz::check_steps(steps, {"text_delta", "thinking_delta", "tool", "tool_result"});
      break;
    }
    case 1: {
      const auto steps = cs::parse_copilot_event(line);
      if (steps.size() > 1) __builtin_trap();
      velkor::fuzz::check_steps(steps, {"assistant", "thinking", "tool", "tool_result"});
      break;
    }
    default: {
      const auto steps = cs::parse_antigravity_event(line);
      if (steps.size() > 2) __builtin_trap();
      velkor::fuzz::check_steps(steps, {"assistant", "thinking_delta", "text_delta", "tool", "tool_result"});
      const auto status = cs::antigravity_turn_status(line);
      if (const auto outcome = cs::antigravity_outcome_step(status)) velkor::fuzz::check_steps({*outcome}, {"tool"});
      break;
    }
  }
  return 0;
}
