#pragma once
// The CI view's helpers on this machine: run a program and hand back what it printed, find where
// a tool is installed, and write a configuration file (a leading "~/" is the home folder).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::commands::ci {

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  // None when a signal ended the program.
  std::optional<std::int32_t> code;
};
void to_json(Json& j, const CommandOutput& o);

Result<CommandOutput> run_command(std::string cmd, std::vector<std::string> args, std::optional<bridge::PathArg> cwd);
Result<std::optional<std::string>> which_tool(std::string tool);
Result<void> write_config_file(bridge::PathArg path, std::string content);

// How long a program of run_command may run before its process group is stopped; the tests
// shorten it.
inline constexpr std::chrono::milliseconds kDefaultRunTimeout{std::chrono::minutes(10)};
void set_run_timeout(std::chrono::milliseconds timeout);
// What run_command keeps of each stream; past it the program's group is stopped.
inline constexpr std::size_t kMaxOutput = std::size_t{64} << 20;

// The text to write over `existing` so that what the user had there and the new content lacks
// survives: members of a JSON object (recursively), other variables' lines of a ".env" file.
// Fails when the existing text is neither empty, the same, nor of a mergeable kind.
Result<std::string> merge_config(std::string_view file_name, std::string_view existing, std::string_view content);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::ci
