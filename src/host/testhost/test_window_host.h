#pragma once
// The test host's windows are records: a browser tab opens the page of a window by connecting
// with its label. Clipboard and dialogs answer the same way every time, so a run is repeatable.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/window_host.h"
#include "platform/clipboard/clipboard.h"

namespace velkor::testhost {

struct WindowRecord {
  host::WindowOptions options;
  bool maximized = false;
  bool minimized = false;
};

class TestWindowHost final : public host::WindowHost {
 public:
  Result<void> create_window(const host::WindowOptions& options) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> toggle_maximize(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<bool> is_maximized(std::string_view label) override;

  Result<std::optional<std::string>> read_clipboard_text() override;
  Result<void> write_clipboard_text(const std::string& text) override;
  Result<void> write_clipboard_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height) override;
  // The picture last written, if the clipboard holds one (a text written since replaces it).
  Result<std::optional<platform::clipboard::Pixels>> read_clipboard_pixels();

  Result<std::optional<std::vector<std::string>>> open_dialog(std::string_view parent_label,
                                                              const host::OpenDialogOptions& options) override;
  Result<std::optional<std::string>> save_dialog(std::string_view parent_label,
                                                 const host::SaveDialogOptions& options) override;
  Result<std::string> message_dialog(std::string_view parent_label, const host::MessageDialogOptions& options) override;

  // Nothing restarts: the test host says so on stderr and keeps running.
  Result<void> restart() override;

  std::optional<WindowRecord> window(std::string_view label) const;
  std::vector<std::string> labels() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::optional<std::string> clipboard_;
  std::optional<platform::clipboard::Pixels> picture_;
};

// The text a restart request answers with.
inline constexpr const char* kRestartUnsupported = "restart is not supported by the test host";

}  // namespace velkor::testhost
