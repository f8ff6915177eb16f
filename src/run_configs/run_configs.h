#pragma once
// The detection of run configurations in a project folder: the scripts of package.json files,
// .NET projects, Gradle and Maven builds, Cargo packages, Go modules, Python entry scripts,
// Dockerfiles and Compose files. It only reads the disk: it starts nothing.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::run_configs {

struct RunConfig {
  std::string id;
  std::string name;
  std::string config_type;
  std::string sub_type;
  std::string dir_label;
  std::string cwd;
  std::string command;
  std::vector<std::string> args;
  std::string file_path;
};
void to_json(Json& j, const RunConfig& c);

// The configurations below the folder `path`, to a depth of 7; a path that is no folder fails.
Result<std::vector<RunConfig>> detect(const std::string& path);

// The walk of one folder, depth first; depth 0 is the chosen folder.
Result<void> scan_run_configs(const std::string& root, const std::string& dir, std::vector<RunConfig>& results,
                              std::set<std::string>& claimed, std::uint32_t depth);
bool is_skipped_dir(std::string_view name);
std::string make_dir_label(const std::string& root, const std::string& dir);
// The first Python entry script below `dir`, links to folders followed; a cycle of links ends.
std::optional<std::string> find_python_entry(const std::string& dir);
std::string script_sub_type(std::string_view name);

}  // namespace velkor::run_configs
