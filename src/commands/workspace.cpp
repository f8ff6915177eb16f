/*
 * Exposes the workspace engine to the interface as commands. Each function passes its arguments
 * straight on and returns the engine's Result as it is, so errors reach the caller unaltered and
 * no state is kept here. register_commands ties each function to its name, its argument keys and
 * the path argument that decides where it queues.
 */
#include "commands/workspace_cmd.h"

#include "bridge/command_table.h"

namespace velkor::commands::workspace {

namespace engine = velkor::workspace;

Result<std::vector<std::string>> list_workspaces(bridge::PathArg dir) { return engine::list_workspaces(dir); }
Result<Workspace> parse_workspace(bridge::PathArg path) { return engine::read_workspace(path); }
Result<WorkspaceData> ensure_workspace(bridge::PathArg folder_dir, std::string name) {
  return engine::ensure_workspace(folder_dir, name);
}
Result<std::string> rename_workspace(bridge::PathArg ws_path, std::string new_name) {
  return engine::rename_workspace(ws_path, new_name);
}
Result<WorkspaceData> add_folder_to_workspace(bridge::PathArg ws_path, bridge::PathArg folder_path) {
  return engine::add_folder(ws_path, folder_path);
}
Result<WorkspaceData> remove_folder_from_workspace(bridge::PathArg ws_path, std::uint64_t index) {
  return engine::remove_folder(ws_path, index);
}

void register_commands(bridge::CommandTable& t) {
  using bridge::keys;
  using bridge::Lane;
  // Files and folders of the user's choosing, perhaps on a slow disk: slow lanes, one workspace
  // file's changes in the order they came (docs/DESIGN.md, Threading).
  t.add<&list_workspaces>("list_workspaces", Lane::Sync, keys("dir"), bridge::read_on_slow("dir"));
  // The two reads use read_on_slow and the commands below use on_slow; a new command that writes a
  // workspace file belongs with the latter.
  t.add<&parse_workspace>("parse_workspace", Lane::Sync, keys("path"), bridge::read_on_slow("path"));
  t.add<&ensure_workspace>("ensure_workspace", Lane::Sync, keys("folderDir", "name"), bridge::on_slow("folderDir"));
  t.add<&rename_workspace>("rename_workspace", Lane::Sync, keys("wsPath", "newName"), bridge::on_slow("wsPath"));
  // Queued by `wsPath`, not `folderPath`: the workspace file is what changes, so adding two
  // different folders to one workspace stays in order.
  t.add<&add_folder_to_workspace>("add_folder_to_workspace", Lane::Sync, keys("wsPath", "folderPath"),
                                  bridge::on_slow("wsPath"));
  t.add<&remove_folder_from_workspace>("remove_folder_from_workspace", Lane::Sync, keys("wsPath", "index"),
                                       bridge::on_slow("wsPath"));
}

}  // namespace velkor::commands::workspace
