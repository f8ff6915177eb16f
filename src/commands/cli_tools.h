#pragma once
// The tools view's commands on the agent CLIs of this machine: which are installed, in which
// version and signed in (`check_cli_tools`, stopped by `cancel_cli_tools`), which version their
// vendor published last (`check_latest_version`), and their install lines (`get_install_command`,
// `run_install`), and whether the installed CLIs still take the application's flags, from the
// stored lock file or from a fresh probe (`cli_tool_contract_lock`, `cli_tool_contract_reprobe`).
// The pieces behind them are in cli_tools_parts.h.
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "bridge/json.h"
#include "bridge/result.h"
#include "commands/cli_auth.h"
#include "tool_contract_probe/tool_contract_probe.h"
#include "tool_registry/tool_registry.h"

#include "bridge/command_fwd.h"

namespace velkor::db {
class DatabaseState;
}

namespace velkor::commands::cli_tools {

// One checked tool in the answer of `check_cli_tools`.
struct CliToolStatus {
  std::string name;
  bool installed = false;
  std::optional<std::string> version;
  // "ok", "timeout" (no version, and a run was stopped at its bound) or "missing".
  std::string probe;
  cli_auth::AuthState auth = cli_auth::AuthState::Unknown;
  std::optional<std::string> auth_detail;
  bool operator==(const CliToolStatus&) const = default;
};
void to_json(Json& j, const CliToolStatus& s);

// The payload of "cli-tools-progress": each tool is announced (`done` false, nothing known yet)
// and later answered (`done` true).
struct CliToolProgress {
  std::string name;
  bool done = false;
  std::optional<bool> installed;
  std::optional<std::string> version;
  std::string probe;
  cli_auth::AuthState auth = cli_auth::AuthState::Unknown;
  std::optional<std::string> auth_detail;
};
void to_json(Json& j, const CliToolProgress& p);

struct VersionCheck {
  std::optional<std::string> current;
  std::optional<std::string> latest;
  bool update_available = false;
};
void to_json(Json& j, const VersionCheck& v);

struct InstallResult {
  bool success = false;
  std::string output;
};
void to_json(Json& j, const InstallResult& r);

Result<std::vector<CliToolStatus>> check_cli_tools(AppHandle app, std::optional<bool> force);
Result<void> cancel_cli_tools();
// Null for a tool without a registry row; never an error.
Result<std::optional<VersionCheck>> check_latest_version(std::string tool);
Result<std::string> get_install_command(std::string tool, std::string platform);
Result<InstallResult> run_install(std::string tool, std::string platform);

using tool_contract_probe::LockView;
Result<LockView> cli_tool_contract_lock();
Result<LockView> cli_tool_contract_reprobe();

// The tool-name registry: its snapshot, and the user's overrides, each change storing its own
// rows and answering {"removed", "put", "unknown"}: the names it took away and wrote, and the
// unresolved names as they now are (at most 500), which the page applies to its snapshot.
using Db = bridge::State<db::DatabaseState>;
// Stores one change's rows; the database's own text when it cannot.
Result<void> persist_change(db::DatabaseState& state, const tool_registry::OverridesChange& change);
Result<Json> cli_tool_registry(Db db);
Result<Json> cli_tool_registry_map(Db db, std::optional<std::string> agent, std::string raw_tool,
                                   std::string canonical);
Result<Json> cli_tool_registry_unmap(Db db, std::optional<std::string> agent, std::string raw_tool);
Result<Json> cli_tool_registry_ignore(Db db, std::string raw_tool);
Result<Json> cli_tool_registry_clear_unknown();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::cli_tools
