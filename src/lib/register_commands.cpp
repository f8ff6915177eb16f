// The composition knows every command group: each registers its own commands here, and a name
// no group registers is not found.
#include "commands/agy_accounts.h"
#include "commands/antigravity_projects.h"
#include "commands/cli_tools.h"
#include "commands/ci.h"
#include "commands/ci_remote.h"
#include "commands/cli_sessions_cmd.h"
#include "commands/clipboard_cmd.h"
#include "commands/speech.h"
#include "commands/credentials.h"
#include "commands/db_cmd.h"
#include "commands/db_manager.h"
#include "commands/engine_bin.h"
#include "commands/file_explorer.h"
#include "commands/ftp.h"
#include "commands/git_cmd.h"
#include "commands/git_remote_cmd.h"
#include "commands/http_client.h"
#include "commands/launch_cmd.h"
#include "commands/marketplace.h"
#include "commands/mcp.h"
#include "commands/run_debug.h"
#include "commands/remote_access.h"
#include "commands/search.h"
#include "commands/services_cmd.h"
#include "commands/sim_preview.h"
#include "commands/sftp_cmd.h"
#include "commands/ssh_cmd.h"
#include "commands/terminal.h"
#include "commands/tunnel.h"
#include "commands/workspace_cmd.h"
#include "lib/application.h"

namespace velkor {

// Hands the same table by reference to one group after another, so the names of all groups share
// one space. A new group needs both its include above and a call here. Besides filling the table,
// this installs the account rotation hook of cli_sessions, a setting made through a free function
// and not through the table.
void register_all_commands(bridge::CommandTable& table) {
  commands::agy_accounts::register_commands(table);
  commands::antigravity_projects::register_commands(table);
  commands::cli_tools::register_commands(table);
  commands::ci::register_commands(table);
  commands::ci_remote::register_commands(table);
  // An Antigravity turn checks the account rotation before and after it runs.
  commands::cli_sessions::set_account_rotation(
      [](const AppHandle& app) { commands::agy_accounts::rotate_boundary(app); });
  // The hook is in place before this group's commands enter the table. It is a lambda without
  // captures that receives the AppHandle on each call, so installing it needs no handle here.
  commands::cli_sessions::register_commands(table);
  commands::clipboard::register_commands(table);
  commands::credentials::register_commands(table);
  // Namespaces and headers differ in places: db, like clipboard, git, sftp, ssh and workspace,
  // drops the _cmd ending of its header, while launch_cmd and services_cmd keep it.
  commands::db::register_commands(table);
  commands::db_manager::register_commands(table);
  commands::engine_bin::register_commands(table);
  commands::file_explorer::register_commands(table);
  commands::ftp::register_commands(table);
  commands::git::register_commands(table);
  commands::git_remote::register_commands(table);
  commands::http_client::register_commands(table);
  commands::launch_cmd::register_commands(table);
  commands::run_debug::register_commands(table);
  commands::remote_access::register_commands(table);
  commands::search::register_commands(table);
  commands::services_cmd::register_commands(table);
  commands::sim_preview::register_commands(table);
  commands::speech::register_commands(table);
  commands::sftp::register_commands(table);
  commands::ssh::register_commands(table);
  commands::terminal::register_commands(table);
  commands::tunnel::register_commands(table);
  commands::workspace::register_commands(table);
  commands::mcp::register_commands(table);
  commands::marketplace::register_commands(table);
}

}  // namespace velkor
