#pragma once
// What a launch asks for: a folder to open in a new tab or a new window, deep links, and
// folders opened while the application runs (from a later launch forwarded to this one).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_handle.h"
#include "lib/result.h"
#include "platform/host/window_host.h"

namespace velkor {

// The folder after the first "--new-tab" or "--new-window" (exact, case-sensitive), walking
// the arguments as overlapping pairs.
std::optional<std::string> pending_path_from(const std::vector<std::string>& args);

// "window" when any argument is exactly "--new-window", else "tab".
std::string pending_mode_from(const std::vector<std::string>& args);

// The folder the interface should open when it starts: (mode, path), taken once.
class PendingOpen {
 public:
  void set(std::string mode, std::string path) {
    std::lock_guard lock(mu_);
    value_.emplace(std::move(mode), std::move(path));
  }
  std::optional<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<std::pair<std::string, std::string>> value_;
};

// A link of the application's scheme: its ASCII-lower-cased form begins with "tarnix:".
bool is_deep_link(std::string_view arg);
// A deep link that asks for pairing: "tarnix://pair" anywhere, or beginning "tarnix:pair".
bool is_pairing_link(std::string_view link);
// The deep links among `args`, in order, as given.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args);

// The local path of a URL, read as a file URL is: a hierarchical path with no host (or
// "localhost"), its segments percent-decoded. The scheme is not looked at. None for a URL
// without such a path (a deep link, a web address) or for text that is no URL.
std::optional<std::string> local_path_of_url(std::string_view url);
// The arguments after the program that are URLs: what a launch hands over the way a file
// manager hands folders to a running application.
std::vector<std::string> opened_urls_in(const std::vector<std::string>& args);

// "velkor-<epoch ms>".
std::string folder_window_label(std::int64_t epoch_ms);
// The script that tells a window's page which folder it was opened for.
std::string open_cwd_script(std::string_view path);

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
