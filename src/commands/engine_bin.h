#pragma once
// `cli_capabilities`: what an agent accepts and whether its CLI is there, from the agent
// catalogue (agents/catalog.h) and the executable's search (agents/executables.h); on request
// also the words that start the agent on one prompt in a terminal.
#include <optional>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::engine_bin {

struct CliCapabilities {
  bool skills = false;
  bool mcp = false;
  bool plugins = false;
  bool installed = false;
  // Asked for only: the row's `prompt_args`.
  std::optional<std::vector<std::string>> prompt_args;
};
void to_json(Json& j, const CliCapabilities& c);

Result<CliCapabilities> cli_capabilities(std::string agent, std::optional<bool> prompt_args = std::nullopt);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::engine_bin
