/*
 * Declares commands that take the shared database state as their first argument and report failure
 * through Result rather than by a bare value; the two structs are the rows the list commands hand
 * back, and register_commands takes the table through which the commands are reached.
 */
#pragma once
// Settings, command history and recent workspaces: the interface's window onto the settings
// database.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "bridge/command_fwd.h"
#include "bridge/result.h"

namespace velkor::commands::db {

using velkor::db::DatabaseState;
using Db = bridge::State<DatabaseState>;

struct CommandHistoryEntry {
  std::int64_t id;
  std::string command;
  // Optional because add_to_command_history also accepts a command with no terminal; readers must
  // handle the empty case.
  std::optional<std::string> terminal_id;
  std::string executed_at;
};

struct RecentWorkspace {
  std::int64_t id;
  std::string name;
  std::string path;
  std::optional<std::string> last_opened;
  bool pinned;
};

// Two layers to check: the Result for failure, then the optional inside it, which can be empty
// even on success.
Result<std::optional<std::string>> get_setting(Db db, std::string key);
Result<void> save_setting(Db db, std::string key, std::string value);
Result<void> delete_setting(Db db, std::string key);
Result<std::vector<CommandHistoryEntry>> get_command_history(Db db, std::optional<std::uint32_t> limit);
Result<void> add_to_command_history(Db db, std::string command, std::optional<std::string> terminal_id);
Result<std::vector<RecentWorkspace>> get_recent_workspaces(Db db);
Result<std::int64_t> add_recent_workspace(Db db, std::string name, std::string path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::db
