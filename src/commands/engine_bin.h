#pragma once
// Agent engines: the names the interface and the settings use for an agent CLI, the binary
// each stands for, and where that binary is installed. Also `cli_capabilities`, which tells the
// interface what an agent accepts and whether its CLI is there.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::engine_bin {

// Nothing for a name that is empty once trimmed; otherwise the binary an alias stands for, or
// the trimmed name itself in the letter case it was given.
std::optional<std::string> binary_name(std::string_view name);

// A bare command (no path, no arguments) that names one of the agent CLIs.
bool is_known_binary(std::string_view command);

// The folders searched before PATH, in order, under `home`.
std::vector<std::filesystem::path> search_folders(const std::filesystem::path& home);

// A regular file (after links) with at least one execute bit.
bool is_executable(const std::filesystem::path& p);

// The first executable `binary` in `folders`, then in the pieces of `path_env` (split at ':',
// trimmed, empty pieces skipped).
std::optional<std::filesystem::path> resolve_in(std::string_view binary, std::span<const std::filesystem::path> folders,
                                                std::string_view path_env);

// The executable of an agent engine, from $HOME and $PATH as they are now. The failure texts
// go to the interface unchanged.
Result<std::filesystem::path> resolve(std::string_view name);

struct CliCapabilities {
  bool skills = false;
  bool mcp = false;
  bool plugins = false;
  bool installed = false;
};
void to_json(Json& j, const CliCapabilities& c);

Result<CliCapabilities> cli_capabilities(std::string agent);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::engine_bin
