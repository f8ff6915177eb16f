#pragma once
// Antigravity's projects as its CLI keeps them under ~/.gemini, merged into one list, and the
// project a folder belongs to, for the terminals and runs that start agy in that folder. Nothing
// is cached: every call reads the files again, so a change shows at the next call.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace velkor::agents {

struct AgyProject {
  std::string id;
  std::string name;
  std::vector<std::string> folders;
  bool is_default = false;
};
void to_json(Json& j, const AgyProject& p);

// A folder text of Antigravity's files (a file URI or a path) as a path: trimmed, without the
// scheme and trailing "/"s; nothing is decoded or resolved.
std::string uri_to_path(std::string_view text);

// The projects of one project folder and one project map, merged and sorted, with the default
// project last. Missing or unreadable files count as empty.
std::vector<AgyProject> list_antigravity_projects_at(const std::filesystem::path& project_dir,
                                                     const std::filesystem::path& project_map);
// The same at the user's home folder.
std::vector<AgyProject> list_antigravity_projects();

// The project that holds `path`, never the default one; nothing when none does.
std::optional<AgyProject> resolve_antigravity_project_for_path(std::string_view path);

}  // namespace velkor::agents
