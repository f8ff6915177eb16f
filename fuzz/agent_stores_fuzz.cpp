// What the agents' stores and CLIs hand back (an Antigravity transcript, `opencode models`, model
// caches and Ollama's configuration, text time stamps) comes from outside: any bytes give
// messages, models or nothing, never a crash. A model keeps the id its listing gave, a display
// name has no separators left, and a time stamp is a finite number of seconds or nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli_sessions/cli_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = velkor::cli_sessions;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cs::parse_antigravity_transcript_jsonl(text, std::nullopt);
  auto verbose = cs::parse_opencode_models_verbose(text);
  for (const auto& m : verbose)
    if (m.id.find('/') == std::string::npos || m.context_limit == std::uint64_t{0}) __builtin_trap();
  auto plain = cs::parse_opencode_models_plain(text);
  for (const auto& m : plain)
    if (!m.id.starts_with(m.provider) || m.name.find_first_of("-_") != std::string::npos) __builtin_trap();
  cs::apply_opencode_context_limits(plain, text);
  cs::apply_ollama_context_limits(plain, text);
  for (const auto& m : plain)
    if (m.context_limit == std::uint64_t{0}) __builtin_trap();
  if (const auto t = cs::parse_timestamp_secs(text); t && !std::isfinite(*t)) __builtin_trap();
  if (size < 256 && cs::pretty_model_id(text).find_first_of("-_") != std::string::npos) __builtin_trap();
  return 0;
}
