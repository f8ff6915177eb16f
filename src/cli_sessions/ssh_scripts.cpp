// What the history's host scripts share.
#include "cli_sessions/ssh_scripts.h"

#include <iterator>

namespace velkor::cli_sessions::ssh_scripts {

// The scan goes once from left to right and never looks again at a value it has put in, so a value
// that holds "{id}" or braces of its own stays as written. A brace that opens none of the given
// names is copied.
std::string fill(std::string_view script, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(script.size() + 512);
  std::size_t at = 0;
  while (at < script.size()) {
    bool replaced = false;
    if (script[at] == '{') {
      for (const auto& [name, value] : values) {
        if (script.substr(at + 1, name.size()) == name && script.substr(at + 1 + name.size(), 1) == "}") {
          out += value;
          at += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += script[at++];
  }
  return out;
}

}  // namespace velkor::cli_sessions::ssh_scripts
