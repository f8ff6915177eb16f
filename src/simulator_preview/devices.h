#pragma once
// What can be previewed on a host: the device lists of adb, the emulator, idb, simctl and
// devicectl read into rows (every parser is total: output it cannot read gives no rows), and the
// probe that runs those programs on this machine or on an SSH host and assembles the answer.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "simulator_preview/toolchain.h"
#include "simulator_preview/transport.h"

namespace velkor::simulator_preview::devices {

struct SimDeviceRow {
  std::string platform;
  std::string id;
  std::string name;
  std::string detail;
  std::string state;
  bool ready = false;
  bool emulator = false;
  std::optional<std::string> avd;
  bool operator==(const SimDeviceRow&) const = default;
};
void to_json(Json& j, const SimDeviceRow& row);

struct SimHostProbe {
  std::string uname;
  bool is_mac = false;
  bool adb_available = false;
  std::optional<std::string> adb_path;
  std::optional<std::string> adb_error;
  bool idb_available = false;
  std::optional<std::string> idb_path;
  std::optional<std::string> idb_error;
  std::vector<SimDeviceRow> devices;
};
// Keys in the interface's order: uname, isMac, adbAvailable, adbPath, adbError, idbAvailable,
// idbPath, idbError, devices; absent values as null.
void to_json(Json& j, const SimHostProbe& probe);

// The first line that is not empty once trimmed, trimmed; "no output" when there is none.
std::string first_line(std::string_view text);

std::vector<SimDeviceRow> parse_adb_devices(std::string_view text);
std::vector<std::string> parse_avds(std::string_view text);
// `running`: (serial, AVD name) of the emulators that answered.
void merge_avds(std::vector<SimDeviceRow>& rows, const std::vector<std::string>& avds,
                const std::vector<std::pair<std::string, std::string>>& running);
std::vector<SimDeviceRow> parse_idb_targets(std::string_view text);
std::vector<SimDeviceRow> parse_simctl_devices(std::string_view text);
std::vector<SimDeviceRow> parse_devicectl_devices(std::string_view text);

// Appends each row whose id is not listed yet (idb and simctl rows).
void add_rows(std::vector<SimDeviceRow>& rows, std::vector<SimDeviceRow> more);
// Merges each row into the listed one of its id, or appends it (devicectl rows).
void merge_rows(std::vector<SimDeviceRow>& rows, std::vector<SimDeviceRow> more);
// adb's answer is usable: not empty, no "command not found", and "not found" only beside adb's
// own list header.
bool adb_output_usable(std::string_view output);

// The path of a tool on this machine: the SDK roots (adb, emulator), the fixed candidates, then
// `which`, bounded by `timeout`.
std::optional<std::string> resolve_local_tool(toolchain::HostTool tool,
                                              std::chrono::milliseconds timeout = transport::kExecTimeout);

struct ProbeSettings {
  // Every program or host command of a probe; the texts name its whole seconds.
  std::chrono::milliseconds timeout = transport::kExecTimeout;
  // Xcode's tool on an SSH host, run by its absolute path so that the account's PATH cannot
  // choose another one.
  std::string remote_xcrun = "/usr/bin/xcrun";
};

// `host` empty: this machine. The overrides count only when not blank.
Result<SimHostProbe> probe_host(const transport::HostTarget& host, const std::optional<std::string>& adb,
                                const std::optional<std::string>& idb, const ProbeSettings& settings = {});

}  // namespace velkor::simulator_preview::devices
