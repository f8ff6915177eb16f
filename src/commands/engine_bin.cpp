/*
 * Answers one query by joining two lookups on the same lowercased key: the catalogue row gives the
 * flags and prompt words, the executable search gives `installed`.
 */
#include "commands/engine_bin.h"

#include "agents/catalog.h"
#include "agents/executables.h"
#include "bridge/command_table.h"
#include "text/text.h"

namespace velkor::commands::engine_bin {

void to_json(Json& j, const CliCapabilities& c) {
  j = Json{{"skills", c.skills}, {"mcp", c.mcp}, {"plugins", c.plugins}, {"installed", c.installed}};
  if (c.prompt_args) j["promptArgs"] = *c.prompt_args;
}

Result<CliCapabilities> cli_capabilities(std::string agent, std::optional<bool> prompt_args) {
  const std::string key = text::lower(agent);
  CliCapabilities caps;
  const auto* row = agents::row_of_key(key);
  if (row) {
    caps.skills = row->capabilities.skills;
    caps.mcp = row->capabilities.mcp;
    caps.plugins = row->capabilities.plugins;
  }
  // Runs even when no row matched, so an unknown agent gets false capability flags rather than an
  // error.
  caps.installed = agents::resolve(key).has_value();
  if (prompt_args.value_or(false)) {
    // Set before the row is consulted: an unknown agent then yields an empty `promptArgs` array,
    // while a call that didn't ask gets no such key.
    caps.prompt_args.emplace();
    if (row) caps.prompt_args->assign(row->prompt_args.begin(), row->prompt_args.end());
  }
  return caps;
}

void register_commands(bridge::CommandTable& table) {
  table.add<&cli_capabilities>("cli_capabilities", bridge::Lane::Sync, bridge::keys("agent", "promptArgs"));
}

}  // namespace velkor::commands::engine_bin
