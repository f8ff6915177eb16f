#include "commands/cli_tools.h"

#include "bridge/command_table.h"

namespace velkor::commands::cli_tools {

void register_commands(bridge::CommandTable& table) {
  using bridge::Lane;
  // One small file, read anew on each call.
  table.add<&cli_tool_contract_lock>("cli_tool_contract_lock", Lane::Sync);
  // Up to 53 runs of other programs, each bounded by 25 s: on the blocking pool, so that no
  // other command (a keystroke above all) waits behind it.
  table.add<&cli_tool_contract_reprobe>("cli_tool_contract_reprobe", Lane::Async);
}

}  // namespace velkor::commands::cli_tools
