// Codex rollout files and their names come from outside: any bytes give messages, an id or
// nothing, never a crash; no message follows an equal one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_sessions/cli_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = velkor::cli_sessions;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto msgs = cs::parse_codex_jsonl(text);
  for (std::size_t i = 1; i < msgs.size(); ++i)
    if (msgs[i].role == msgs[i - 1].role && msgs[i].content == msgs[i - 1].content) __builtin_trap();
  cs::codex_rollout_id(text);
  cs::unwrap_soft_lines(text);
  return 0;
}
