/*
 * Declares the commands that list, read, create, rename and edit workspace files, with the
 * engine's Workspace and WorkspaceData brought in as result types. Callers address a workspace by
 * its path on every call, since nothing declared here remembers an open one.
 */
#pragma once
// The workspaces panel's commands on "<name>.code-workspace" files. Each hands over to `workspace`.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "workspace/workspace.h"

namespace velkor::commands::workspace {

using velkor::workspace::Workspace;
using velkor::workspace::WorkspaceData;

Result<std::vector<std::string>> list_workspaces(bridge::PathArg dir);
Result<Workspace> parse_workspace(bridge::PathArg path);
Result<WorkspaceData> ensure_workspace(bridge::PathArg folder_dir, std::string name);
Result<std::string> rename_workspace(bridge::PathArg ws_path, std::string new_name);
Result<WorkspaceData> add_folder_to_workspace(bridge::PathArg ws_path, bridge::PathArg folder_path);
Result<WorkspaceData> remove_folder_from_workspace(bridge::PathArg ws_path, std::uint64_t index);

// The keys given at registration stand in the order of the parameters above, so a reordered
// parameter needs its key moved too.
void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::workspace
