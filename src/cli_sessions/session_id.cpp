#include "cli_sessions/records.h"

namespace velkor::cli_sessions {

bool is_safe_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  // ".." is the one sequence of allowed characters that can climb out of a folder.
  if (id.find("..") != std::string_view::npos) return false;
  // A leading "-" would make the id an option of the agent or program it is handed to.
  if (id.front() == '-') return false;
  for (const char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace velkor::cli_sessions
