#include <system_error>

#include "bin_resolver/bin_resolver.h"
#include "cli_sessions/cli_sessions.h"

namespace velkor::cli_sessions {

std::optional<std::filesystem::path> agy_find_native_transcript_file(std::string_view conversation_id) {
  // The id becomes a path component: one the agent printed must not lead out of its folder.
  if (!is_safe_session_id(conversation_id)) return std::nullopt;
  const auto home = bin_resolver::home_dir();
  for (const char* root : {".gemini/antigravity-cli/brain", ".gemini/antigravity/brain"}) {
    const auto logs = home / root / std::string(conversation_id) / ".system_generated" / "logs";
    for (const char* name : {"transcript.jsonl", "transcript_full.jsonl"}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(logs / name, ec)) return logs / name;
    }
  }
  return std::nullopt;
}

}  // namespace velkor::cli_sessions
