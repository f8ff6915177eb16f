#pragma once
// The run panel's detection of run configurations in a project folder, on the run_configs module.
#include <vector>

#include "bridge/command_fwd.h"
#include "bridge/path_arg.h"
#include "bridge/result.h"
#include "run_configs/run_configs.h"

namespace velkor::commands::run_debug {

using velkor::run_configs::find_python_entry;
using velkor::run_configs::is_skipped_dir;
using velkor::run_configs::make_dir_label;
using velkor::run_configs::RunConfig;
using velkor::run_configs::scan_run_configs;
using velkor::run_configs::script_sub_type;

Result<std::vector<RunConfig>> detect_run_configs(bridge::PathArg path);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::run_debug
