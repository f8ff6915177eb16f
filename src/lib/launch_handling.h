#pragma once
// What the composition does with a launch: the folder a later launch (forwarded to this
// instance) opens in a new tab or window, its deep links, and folders opened while running.
// Reading the arguments themselves is the launch module's (launch/launch.h).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/app_handle.h"
#include "launch/launch.h"
#include "bridge/result.h"
#include "lib/window_host.h"

namespace velkor {

// What the launch handling needs of the host's windows.
class LaunchWindows {
 public:
  virtual ~LaunchWindows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  // The window's inner size; none when it cannot be read.
  virtual std::optional<std::pair<double, double>> inner_size(std::string_view label) = 0;
  virtual Result<void> create(const host::WindowOptions& options) = 0;
};

struct LaunchClock {
  std::function<std::int64_t()> epoch_ms;  // milliseconds since the Unix epoch, 0 before it
  static LaunchClock system();
};

// A later launch's arguments, handed over by the single-instance door: the folder it names
// becomes an "open-new-tab" or "open-new-window" event, its deep links "tarnix://deep-link"
// and "tarnix://pair" events. Prints "[Services] ..." lines on standard output.
void handle_forwarded_launch(const AppHandle& app, const std::vector<std::string>& args, LaunchWindows* windows);

// One opened event: local folders become new windows when the marker file exists (it is
// removed), else tabs of the main window, or the pending open while there is no main window.
// `windows` is null before the host has any.
void handle_opened_folders(const AppHandle& app, const std::vector<std::string>& urls, LaunchWindows* windows,
                           const std::filesystem::path& marker, const LaunchClock& clock = LaunchClock::system());

// Both, for a running instance: the callback, then the launch's URLs as one opened event.
void handle_later_launch(const AppHandle& app, const std::vector<std::string>& args, LaunchWindows* windows);

}  // namespace velkor
