#include "commands/cli_sessions.h"

#include <nlohmann/json.hpp>

#include "bridge/command_table.h"

namespace velkor::commands::cli_sessions {

Result<std::vector<ToolPolicyCapability>> cli_tool_policy_support() {
  return velkor::cli_sessions::tool_policy_support();
}

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  table.add<&cli_tool_policy_support>("cli_tool_policy_support", Lane::Async, keys());
}

}  // namespace velkor::commands::cli_sessions
