#include "commands/cli_tools.h"

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"
#include "bridge/shared_value.h"
#include "commands/cli_tools_parts.h"
#include "db/db.h"

namespace velkor::commands::cli_tools {

namespace {
bridge::SharedValue<Limits> current_limits;
}  // namespace

Limits limits() { return current_limits.get(); }

void set_limits(const Limits& l) { current_limits.set(l); }

void to_json(Json& j, const CliToolStatus& s) {
  j = Json::object();
  j["name"] = s.name;
  j["installed"] = s.installed;
  j["version"] = s.version ? Json(*s.version) : Json(nullptr);
  j["probe"] = s.probe;
  j["auth"] = cli_auth::auth_state_text(s.auth);
  j["authDetail"] = s.auth_detail ? Json(*s.auth_detail) : Json(nullptr);
}

void to_json(Json& j, const CliToolProgress& p) {
  j = Json::object();
  j["name"] = p.name;
  j["done"] = p.done;
  j["installed"] = p.installed ? Json(*p.installed) : Json(nullptr);
  j["version"] = p.version ? Json(*p.version) : Json(nullptr);
  j["probe"] = p.probe;
  j["auth"] = cli_auth::auth_state_text(p.auth);
  j["authDetail"] = p.auth_detail ? Json(*p.auth_detail) : Json(nullptr);
}

void to_json(Json& j, const VersionCheck& v) {
  j = Json::object();
  j["current"] = v.current ? Json(*v.current) : Json(nullptr);
  j["latest"] = v.latest ? Json(*v.latest) : Json(nullptr);
  j["update_available"] = v.update_available;
}

void to_json(Json& j, const InstallResult& r) {
  j = Json::object();
  j["success"] = r.success;
  j["output"] = r.output;
}

Result<std::vector<CliToolStatus>> check_cli_tools(AppHandle app, std::optional<bool> force) {
  return check_cli_tools_with(force.value_or(false), [&app](const CliToolProgress& p) {
    Json payload;
    to_json(payload, p);
    app.emit("cli-tools-progress", payload);
  });
}

Result<void> cancel_cli_tools() {
  PROBE_CANCEL.store(true);
  return {};
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // Checks and installs wait on child processes and the network: the blocking pool. Cancelling
  // only sets a mark, and the install line is a table look-up: both are short.
  table.add<&check_cli_tools>("check_cli_tools", Lane::Async, keys("app", "force"));
  table.add<&cancel_cli_tools>("cancel_cli_tools", Lane::Sync);
  table.add<&check_latest_version>("check_latest_version", Lane::Async, keys("tool"));
  table.add<&get_install_command>("get_install_command", Lane::Sync, keys("tool", "platform"));
  table.add<&run_install>("run_install", Lane::Async, keys("tool", "platform"));

  // A file read anew on each call, with no argument to key a slow lane by: on the blocking pool,
  // like detect_editor, so that the settings lane never waits on a disk.
  table.add<&cli_tool_contract_lock, 0>("cli_tool_contract_lock", Lane::Sync, keys(),
                                        bridge::Runs{bridge::Queue::Pool});
  // Up to 53 runs of other programs, each bounded by 25 s: on the blocking pool, so that no
  // other command (a keystroke above all) waits behind it.
  table.add<&cli_tool_contract_reprobe>("cli_tool_contract_reprobe", Lane::Async);

  // The registry and the user's tool names: a lookup, a change in memory and one row stored.
  table.add<&cli_tool_registry>("cli_tool_registry", Lane::Async, keys("dbState"));
  table.add<&cli_tool_registry_map>("cli_tool_registry_map", Lane::Async,
                                    keys("dbState", "agent", "rawTool", "canonical"));
  table.add<&cli_tool_registry_unmap>("cli_tool_registry_unmap", Lane::Async, keys("dbState", "agent", "rawTool"));
  table.add<&cli_tool_registry_ignore>("cli_tool_registry_ignore", Lane::Async, keys("dbState", "rawTool"));
  table.add<&cli_tool_registry_clear_unknown>("cli_tool_registry_clear_unknown", Lane::Async, keys());
}

}  // namespace velkor::commands::cli_tools
