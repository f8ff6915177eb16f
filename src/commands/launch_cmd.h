#pragma once
// What the interface asks about its own launch: the folder to open first, and the deep links
// the program was started with.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/command_fwd.h"
#include "launch/launch.h"
#include "bridge/result.h"

namespace velkor::commands::launch_cmd {

// (mode, path) once, then none.
Result<std::optional<std::pair<std::string, std::string>>> take_pending_open(bridge::State<PendingOpen> state);
// This process's own launch arguments (the program included) that are deep links, as given.
Result<std::vector<std::string>> deep_link_urls();

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::launch_cmd
