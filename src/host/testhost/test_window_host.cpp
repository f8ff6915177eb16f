/*
 * Keeps windows and a clipboard in memory, with one mutex guarding both, so calls may come from
 * several threads. Window operations look a label up in the map, change or read its record, and
 * fail when the label is absent. Dialogs answer at once without touching that state.
 */
#include "host/testhost/test_window_host.h"

#include <cstdio>

#include <fmt/format.h>

namespace velkor::testhost {

namespace {
std::string no_window(std::string_view label) { return fmt::format("window not found: {}", label); }
}  // namespace

Result<void> TestWindowHost::create_window(const host::WindowOptions& options) {
  std::lock_guard lock(mu_);
  // Check and insertion share one lock, so two callers can't both claim a label; `emplace` alone
  // would keep the old record and still report success.
  if (windows_.contains(options.label)) {
    return fail(fmt::format("a window with label `{}` already exists", options.label));
  }
  windows_.emplace(options.label, WindowRecord{options});
  return {};
}

Result<void> TestWindowHost::minimize(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // The maximized flag stays as it was, so `is_maximized` may answer true for a minimized window.
  it->second.minimized = true;
  return {};
}

Result<void> TestWindowHost::toggle_maximize(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.maximized = !it->second.maximized;
  // Toggling also brings a minimized window back: maximized=false, minimized=true becomes true,
  // false.
  it->second.minimized = false;
  return {};
}

Result<void> TestWindowHost::close(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // Nothing of the record remains, so the label can be created again and starts with both flags
  // false.
  windows_.erase(it);
  return {};
}

Result<bool> TestWindowHost::is_maximized(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  return it->second.maximized;
}

Result<std::optional<std::string>> TestWindowHost::read_clipboard_text() {
  std::lock_guard lock(mu_);
  return clipboard_;
}

Result<void> TestWindowHost::write_clipboard_text(const std::string& text) {
  std::lock_guard lock(mu_);
  clipboard_ = text;
  // At most one of text and picture is held; a reader of the other kind gets a successful empty
  // answer.
  picture_.reset();
  return {};
}

Result<void> TestWindowHost::write_clipboard_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height) {
  std::lock_guard lock(mu_);
  // A picture replaces the text, as on a desktop's clipboard.
  picture_ = platform::clipboard::Pixels{rgba, width, height};
  clipboard_.reset();
  return {};
}

Result<std::optional<platform::clipboard::Pixels>> TestWindowHost::read_clipboard_pixels() {
  std::lock_guard lock(mu_);
  return picture_;
}

Result<std::optional<std::vector<std::string>>> TestWindowHost::open_dialog(std::string_view,
                                                                            const host::OpenDialogOptions&) {
  // A success holding no list, which callers can tell from both a failure and an empty list.
  return std::optional<std::vector<std::string>>{};
}

Result<std::optional<std::string>> TestWindowHost::save_dialog(std::string_view, const host::SaveDialogOptions&) {
  return std::optional<std::string>{};
}

Result<std::string> TestWindowHost::message_dialog(std::string_view, const host::MessageDialogOptions& options) {
  return options.cancel_label.value_or("Cancel");
}

Result<void> TestWindowHost::restart() { return fail(kRestartUnsupported); }

// Hands out a copy made under the lock: later changes to the window don't show in it.
std::optional<WindowRecord> TestWindowHost::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> TestWindowHost::labels() const {
  std::lock_guard lock(mu_);
  // Labels come out sorted, since the map is ordered by them.
  std::vector<std::string> out;
  for (const auto& [label, rec] : windows_) out.push_back(label);
  return out;
}

}  // namespace velkor::testhost
