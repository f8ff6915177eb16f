#include "commands/antigravity_projects.h"

#include "bridge/command_table.h"

namespace velkor::commands::antigravity_projects {

Result<std::vector<AgyProject>> cli_list_antigravity_projects() { return agents::list_antigravity_projects(); }

Result<std::optional<AgyProject>> cli_resolve_antigravity_project(std::string path) {
  return agents::resolve_antigravity_project_for_path(path);
}

void register_commands(bridge::CommandTable& table) {
  using bridge::Lane;
  // Each call reads the project files again; small, but files all the same: off the lanes.
  table.add<&cli_list_antigravity_projects>("cli_list_antigravity_projects", Lane::Async);
  table.add<&cli_resolve_antigravity_project>("cli_resolve_antigravity_project", Lane::Async, bridge::keys("path"));
}

}  // namespace velkor::commands::antigravity_projects
