/*
 * Reads one stored setting, turning a database error into a line on stderr and an empty result.
 */
#include <cstdio>

#include "cli_sessions/runs.h"
#include "db/db.h"

namespace velkor::cli_sessions {

std::optional<std::string> read_app_setting(std::string_view key) {
  auto value = db::read_setting(key);
  if (!value) {
    // The key is a view that need not end in a NUL, hence the explicit length.
    std::fprintf(stderr, "read_app_setting(%.*s): %s\n", static_cast<int>(key.size()), key.data(),
                 value.error().c_str());
    return std::nullopt;
  }
  return *value;
}

}  // namespace velkor::cli_sessions
