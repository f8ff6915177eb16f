#include "commands/run_debug.h"

#include "bridge/command_table.h"

namespace velkor::commands::run_debug {

Result<std::vector<RunConfig>> detect_run_configs(bridge::PathArg path) { return run_configs::detect(path); }

void register_commands(bridge::CommandTable& table) {
  using bridge::keys;
  using bridge::Lane;
  // A big tree takes a while to walk: it waits on the folder's slow lane, not the settings lane.
  table.add<&detect_run_configs>("detect_run_configs", Lane::Sync, keys("path"), bridge::read_on_slow("path"));
}

}  // namespace velkor::commands::run_debug
