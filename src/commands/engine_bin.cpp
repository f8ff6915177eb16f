#include "commands/engine_bin.h"

#include "agents/catalog.h"
#include "agents/executables.h"
#include "bridge/command_table.h"
#include "text/text.h"

namespace velkor::commands::engine_bin {

void to_json(Json& j, const CliCapabilities& c) {
  j = Json{{"skills", c.skills}, {"mcp", c.mcp}, {"plugins", c.plugins}, {"installed", c.installed}};
}

Result<CliCapabilities> cli_capabilities(std::string agent) {
  const std::string key = text::lower(agent);
  CliCapabilities caps;
  if (const auto* row = agents::row_of_key(key)) {
    caps.skills = row->capabilities.skills;
    caps.mcp = row->capabilities.mcp;
    caps.plugins = row->capabilities.plugins;
  }
  caps.installed = agents::resolve(key).has_value();
  return caps;
}

void register_commands(bridge::CommandTable& table) {
  table.add<&cli_capabilities>("cli_capabilities", bridge::Lane::Sync, bridge::keys("agent"));
}

}  // namespace velkor::commands::engine_bin
