#pragma once
// Antigravity's projects for the interface: the merged list and the project of a folder, read by
// the agents module (agents/agy_projects.h) at every call.
#include <optional>
#include <string>
#include <vector>

#include "agents/agy_projects.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::antigravity_projects {

using agents::AgyProject;

Result<std::vector<AgyProject>> cli_list_antigravity_projects();
Result<std::optional<AgyProject>> cli_resolve_antigravity_project(std::string path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::antigravity_projects
