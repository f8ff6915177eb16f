// The user's own tool names: the registry's snapshot, and the changes that store the overrides
// whole in the setting "agentToolRegistry".
#include <nlohmann/json.hpp>

#include "commands/cli_tools.h"
#include "bridge/command_table.h"
#include "db/db.h"
#include "tool_registry/tool_registry.h"

namespace velkor::commands::cli_tools {

namespace {
Json snapshot() {
  Json j;
  tool_registry::to_json(j, tool_registry::dump());
  return j;
}

// The change is made in memory already; a failed store answers its text instead of a snapshot.
Result<Json> stored_then_snapshot(Db& db, const Result<std::string>& changed) {
  if (!changed) return fail(changed.error());
  auto stored = persist_registry(*db, *changed);
  if (!stored) return fail(std::move(stored.error()));
  return snapshot();
}
}  // namespace

Result<void> persist_registry(db::DatabaseState& state, const std::string& json) {
  auto conn = state.lock();
  if (!conn) return fail(std::move(conn.error()));
  auto st =
      (*conn)->prepare("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP)");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, std::string_view("agentToolRegistry"));
  st->bind(2, std::string_view(json));
  auto ran = st->run();
  if (!ran) return fail(std::move(ran.error()));
  return {};
}

Result<Json> cli_tool_registry() { return snapshot(); }

Result<Json> cli_tool_registry_map(Db db, std::optional<std::string> agent, std::string raw_tool,
                                   std::string canonical) {
  return stored_then_snapshot(db, tool_registry::upsert_override(agent, raw_tool, canonical));
}

Result<Json> cli_tool_registry_unmap(Db db, std::optional<std::string> agent, std::string raw_tool) {
  return stored_then_snapshot(db, tool_registry::remove_override(agent, raw_tool));
}

Result<Json> cli_tool_registry_ignore(Db db, std::string raw_tool) {
  return stored_then_snapshot(db, tool_registry::ignore_unknown(raw_tool));
}

Result<Json> cli_tool_registry_clear_unknown() {
  tool_registry::clear_unknown();
  return snapshot();
}

}  // namespace velkor::commands::cli_tools
