#pragma once
// What a launch asks for: a folder to open in a new tab or a new window.
#include <mutex>
#include <optional>
#include <string>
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

}  // namespace velkor
