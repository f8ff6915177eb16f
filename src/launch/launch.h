#pragma once
// What a launch asks for, read from its arguments alone: a folder to open in a new tab or a new
// window, deep links of the application's scheme, and URLs a file manager hands over; and the
// shared state that keeps the first folder until the interface takes it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace velkor
