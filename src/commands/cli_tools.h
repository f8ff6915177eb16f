#pragma once
// The agent CLIs' commands: whether the installed CLIs still take the application's flags, from
// the stored lock file or from a fresh probe.
#include "bridge/result.h"
#include "tool_contract_probe/tool_contract_probe.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::cli_tools {

using tool_contract_probe::LockView;

Result<LockView> cli_tool_contract_lock();
Result<LockView> cli_tool_contract_reprobe();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::cli_tools
