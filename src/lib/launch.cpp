#include "lib/launch.h"

#include <algorithm>

namespace velkor {

std::optional<std::string> pending_path_from(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--new-tab" || args[i] == "--new-window") return args[i + 1];
  }
  return std::nullopt;
}

std::string pending_mode_from(const std::vector<std::string>& args) {
  return std::ranges::find(args, std::string("--new-window")) != args.end() ? "window" : "tab";
}

}  // namespace velkor
