#include "commands/cli_tools.h"

#include "bridge/command_table.h"

namespace velkor::commands::cli_tools {

void register_commands(bridge::CommandTable& table) {
  using bridge::Lane;
  // A file read anew on each call, with no argument to key a slow lane by: on the blocking pool,
  // like detect_editor, so that the settings lane never waits on a disk.
  table.add<&cli_tool_contract_lock, 0>("cli_tool_contract_lock", Lane::Sync, bridge::keys(),
                                        bridge::Runs{bridge::Queue::Pool});
  // Up to 53 runs of other programs, each bounded by 25 s: on the blocking pool, so that no
  // other command (a keystroke above all) waits behind it.
  table.add<&cli_tool_contract_reprobe>("cli_tool_contract_reprobe", Lane::Async);
}

}  // namespace velkor::commands::cli_tools
