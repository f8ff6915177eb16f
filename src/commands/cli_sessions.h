#pragma once
// The chat view's commands on agent sessions and runs.
#include <vector>

#include "bridge/result.h"
#include "cli_sessions/cli_sessions.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::cli_sessions {

using velkor::cli_sessions::ToolPolicyCapability;

// For which agents the tool policy can be enforced, whatever the settings say.
Result<std::vector<ToolPolicyCapability>> cli_tool_policy_support();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::cli_sessions
