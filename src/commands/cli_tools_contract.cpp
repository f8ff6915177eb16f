// The contract view's two commands. Neither fails: what cannot be read or run shows in the view.
#include "commands/cli_tools.h"

namespace velkor::commands::cli_tools {

Result<LockView> cli_tool_contract_lock() { return tool_contract_probe::read_lock(); }

Result<LockView> cli_tool_contract_reprobe() { return tool_contract_probe::generate_lock(); }

}  // namespace velkor::commands::cli_tools
