#pragma once
// The Finder quick actions as the interface sees them: whether they are installed, and a request
// to install them.
#include <optional>
#include <string>

#include "bridge/json.h"
#include "bridge/result.h"

namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::services_cmd {

struct ServicesStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::string expected_version;
  bool update_available = false;
};
void to_json(Json& j, const ServicesStatus& s);

// The error of services_install where quick actions cannot be installed.
inline constexpr const char* kNotSupported = "Finder quick actions are not supported on this platform";

Result<ServicesStatus> services_status();
Result<bool> services_install();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::services_cmd
