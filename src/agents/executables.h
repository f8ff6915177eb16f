#pragma once
// Where an agent's executable is installed: the user's usual folders first, then PATH.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace velkor::agents {

// The folders searched before PATH, in order, under `home`.
std::vector<std::filesystem::path> search_folders(const std::filesystem::path& home);

// A regular file (after links) with at least one execute bit.
bool is_executable(const std::filesystem::path& p);

// The first executable `binary` in `folders`, then in the pieces of `path_env` (split at ':',
// trimmed, empty pieces skipped).
std::optional<std::filesystem::path> resolve_in(std::string_view binary, std::span<const std::filesystem::path> folders,
                                                std::string_view path_env);

// The executable of an agent, by any name `binary_name` takes, from $HOME and $PATH as they are
// now. The failure texts go to the interface unchanged.
Result<std::filesystem::path> resolve(std::string_view name);

}  // namespace velkor::agents
