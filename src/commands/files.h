#pragma once
// Local folders as the interface lists them: the explorer's root and the levels of its tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/json.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"

namespace velkor::commands::files {

struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  // Seconds since the epoch of the last modification.
  std::int64_t modified = 0;
  // Only in recursive listings, and only for folders.
  std::optional<std::vector<FileEntry>> children;
};
void to_json(Json& j, const FileEntry& e);

// One folder's entries, folders first, then by name. Recursive listings descend into folders
// but never through a symbolic link, so that a link to a parent cannot loop.
Result<std::vector<FileEntry>> read_dir(bridge::PathArg path, std::optional<bool> recursive);
Result<std::vector<FileEntry>> read_dir_children(bridge::PathArg path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::files
