/*
 * Answers small questions for the session readers: whether a SQLite store holds a table or older
 * rows, which binary an agent name runs, and what Claude's project folder is called. The functions
 * keep no state, and the agent checks build on agent_of.
 */
#include <utility>

#include "cli_sessions/history.h"
#include "cli_sessions/records.h"
#include "db/db.h"

namespace velkor::cli_sessions {

std::filesystem::path session_path(std::string_view folder) { return std::filesystem::path(std::string(folder)); }

bool table_exists(db::Connection& conn, std::string_view table) {
  auto n =
      conn.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  return n && *n > 0;
}

bool older_entry_exists(db::Connection& conn, std::string_view session_id, std::int64_t before_ms) {
  auto first = conn.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM message WHERE session_id = ?1 AND time_created < ?2)", session_id, before_ms);
  if (first && *first != 0) return true;
  // Also asked when the first query gives no value. Older rows of other types do not count, nor
  // does a row created exactly at before_ms.
  auto second = conn.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM session_message WHERE session_id = ?1 AND time_created < ?2 AND type IN "
      "('user','assistant','compaction'))",
      session_id, before_ms);
  return second && *second != 0;
}

std::string_view cli_binary_name(std::string_view agent) {
  // An agent by its own key, or one OpenCode runs under its own name, runs its row's binary.
  const Agent a = agent_of(agent);
  if (a.kind != AgentKind::Other && (a.name == AgentName::Own || a.name == AgentName::OpencodeAgent))
    return agents::row(a.kind).binary;
  // This is the caller's own view, valid only as long as the text behind `agent`.
  return agent;
}

bool is_opencode_name(std::string_view agent) { return agent_of(agent).kind == AgentKind::OpenCode; }

bool is_opencode_agent(std::string_view agent, std::string_view session_id) {
  return is_opencode_name(agent) || agent.starts_with("opencode") || session_id.starts_with("ses_");
}

Result<std::string> claude_project_dir_name(std::string_view folder) {
  std::string name(folder);
  for (char& c : name)
    if (c == '/') c = '-';
  // Checked after the replacement, when no "/" is left: "/a/.." has become "-a-..", one plain
  // name, so only a whole name of "." or ".." could still lead elsewhere.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return fail("Invalid project path");
  return name;
}

}  // namespace velkor::cli_sessions
