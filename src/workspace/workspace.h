#pragma once
// Workspace files: "<name>.code-workspace", a JSON object naming folders, read whole and written
// whole at every change. Keys this module does not know are kept, after its own, in the order
// they were read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::workspace {

struct WorkspaceFolder {
  std::optional<std::string> name;
  std::string path;
  // Filled at every read: the folder as an absolute path.
  std::optional<std::string> resolved_path;
  // Other keys of the folder's object, in the order read; none when there were none.
  std::shared_ptr<const Json> extra;
};

struct Workspace {
  std::vector<WorkspaceFolder> folders;
  // Any value, its objects' keys in byte order; none (written as null) when the file had none.
  std::shared_ptr<const Json> settings;
  // Other top-level keys, in the order read; none when there were none.
  std::shared_ptr<const Json> extra;
};

// What the workspaces panel shows of a workspace.
struct WorkspaceData {
  std::string path;
  std::string name;
  std::string main_directory;
  std::vector<WorkspaceFolder> folders;
};

// The interface's records: the three folder keys, `folders` and `settings`, the four keys of
// WorkspaceData.
void to_json(Json& j, const WorkspaceFolder& f);
void to_json(Json& j, const Workspace& w);
void to_json(Json& j, const WorkspaceData& d);

// Parses a workspace file's text; a failure is the reader's message and " at line L column C".
Result<Workspace> parse(std::string_view text);
// The file's text: two-space indentation, unknown keys after the known ones, no final newline.
std::string print(const Workspace& w);

// Reads the file and fills every folder's `resolved_path`.
Result<Workspace> read_workspace(const std::string& path);
// Replaces the file whole (beside it, then renamed over it).
Result<void> write_workspace(const std::string& path, const Workspace& w);

// The paths of the "*.code-workspace" entries of `dir`, sorted.
Result<std::vector<std::string>> list_workspaces(const std::string& dir);
Result<WorkspaceData> ensure_workspace(const std::string& folder_dir, const std::string& name);
Result<std::string> rename_workspace(const std::string& ws_path, const std::string& new_name);
Result<WorkspaceData> add_folder(const std::string& ws_path, const std::string& folder_path);
Result<WorkspaceData> remove_folder(const std::string& ws_path, std::uint64_t index);

// `target` relative to the folder `base`, both made canonical where they exist: ".", "./lib",
// "../other".
std::string relative_path(const std::string& base, const std::string& target);

}  // namespace velkor::workspace
