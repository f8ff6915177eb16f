#pragma once
// The four device tools a preview host needs, where they are looked for, how a found (or
// missing) tool is written into a host command line, and what the user is told when one is
// missing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"
#include "simulator_preview/transport.h"

namespace velkor::simulator_preview::toolchain {

enum class HostTool { Adb, Emulator, Idb, IdbCompanion };

const char* command_name(HostTool tool);
const char* missing_hint(HostTool tool);
// Below $ANDROID_HOME, then $ANDROID_SDK_ROOT (adb and emulator only).
std::vector<std::string> sdk_relative_paths(HostTool tool);
// With "$HOME" as written, for the host's shell or the local lookup to expand.
std::vector<std::string> fixed_candidates(HostTool tool);

std::string command_for(const std::optional<std::string>& path, HostTool tool);
std::string resolve_script(HostTool tool);
std::optional<std::string> parse_resolved_path(std::string_view output);

// This machine (no host): devices::resolve_local_tool. An SSH host: resolve_script run there; a
// failed run is the error.
Result<std::optional<std::string>> resolve_host_tool(const transport::HostTarget& host, HostTool tool,
                                                     std::chrono::milliseconds timeout = transport::kExecTimeout);

}  // namespace velkor::simulator_preview::toolchain
