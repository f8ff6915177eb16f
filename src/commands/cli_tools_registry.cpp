// The user's own tool names: the registry's snapshot, and the changes, each storing its own rows
// (tool_registry/tool_registry.h, "The store") and answering what it changed.
#include <nlohmann/json.hpp>

#include "commands/cli_tools.h"
#include "bridge/command_table.h"
#include "db/db.h"
#include "tool_registry/tool_registry.h"

namespace velkor::commands::cli_tools {

namespace {

// What the setting holds when something wrote it since it was read: installed before a change
// or a listing, so that neither works on names the store no longer holds.
Result<void> take_written_setting(db::DatabaseState& state) {
  std::optional<tool_registry::Overrides> written;
  {
    auto conn = state.lock();
    if (!conn) return fail(std::move(conn.error()));
    auto read = tool_registry::read_store_if_marked(**conn);
    if (!read) return fail(std::move(read.error()));
    written = std::move(*read);
  }
  // The database is let go first: the registry's lock and the database's are never held together.
  if (written) tool_registry::apply_overrides(std::move(*written));
  return {};
}

// The change is made in memory already; a failed store answers its text instead.
Result<Json> stored_then_answered(Db& db, const Result<tool_registry::OverridesChange>& changed) {
  if (!changed) return fail(changed.error());
  if (auto stored = persist_change(*db, *changed); !stored) return fail(std::move(stored.error()));
  Json answer = tool_registry::change_to_json(*changed);
  answer["unknown"] = tool_registry::unknown_json(tool_registry::unknown_tools());
  return answer;
}

}  // namespace

Result<void> persist_change(db::DatabaseState& state, const tool_registry::OverridesChange& change) {
  auto conn = state.lock();
  if (!conn) return fail(std::move(conn.error()));
  return tool_registry::write_change(**conn, change);
}

Result<Json> cli_tool_registry(Db db) {
  if (auto taken = take_written_setting(*db); !taken) return fail(std::move(taken.error()));
  Json j;
  tool_registry::to_json(j, tool_registry::dump());
  return j;
}

Result<Json> cli_tool_registry_map(Db db, std::optional<std::string> agent, std::string raw_tool,
                                   std::string canonical) {
  if (auto taken = take_written_setting(*db); !taken) return fail(std::move(taken.error()));
  return stored_then_answered(db, tool_registry::upsert_override(agent, raw_tool, canonical));
}

Result<Json> cli_tool_registry_unmap(Db db, std::optional<std::string> agent, std::string raw_tool) {
  if (auto taken = take_written_setting(*db); !taken) return fail(std::move(taken.error()));
  return stored_then_answered(db, tool_registry::remove_override(agent, raw_tool));
}

Result<Json> cli_tool_registry_ignore(Db db, std::string raw_tool) {
  if (auto taken = take_written_setting(*db); !taken) return fail(std::move(taken.error()));
  return stored_then_answered(db, tool_registry::ignore_unknown(raw_tool));
}

Result<Json> cli_tool_registry_clear_unknown() {
  tool_registry::clear_unknown();
  Json answer = tool_registry::change_to_json({});
  answer["unknown"] = Json::array();
  return answer;
}

}  // namespace velkor::commands::cli_tools
