// Claude Code's transcript files come from outside: any bytes give messages (the user's, the
// assistant's, and the tool calls and results between them) or nothing, and the tail cut always
// starts at a character boundary of UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli_sessions/cli_sessions.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = velkor::cli_sessions;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto page = cs::finalize_history(cs::parse_claude_jsonl(text), size % 3);
  for (const auto& m : page.messages)
    if (m.role != "user" && m.role != "assistant" && m.role != "tool") __builtin_trap();
  if (velkor::text::is_utf8(text) && !velkor::text::is_utf8(cs::cap_transcript_tail(text, size / 2))) __builtin_trap();
  return 0;
}
