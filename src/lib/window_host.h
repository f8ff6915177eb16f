#pragma once
// What a host (the desktop window, the test host) does for the core's plug-in commands that
// touch windows, dialogs or the clipboard. Each host implements it for its own world.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.h"
#include "bridge/result.h"

namespace velkor::host {

struct WindowOptions {
  std::string label;
  std::string url;  // a path of the asset table, e.g. "index.html" or "/?cwd=%2Ftmp"
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool center = false;
  // Script run in the new page before its own scripts (for instance the folder it opens for).
  std::optional<std::string> init_script;
};

// A window of the built-in configuration, as the host opens it.
inline WindowOptions window_options(const WindowConfig& w) {
  return WindowOptions{.label = w.label,
                       .url = w.url,
                       .title = w.title,
                       .width = w.width,
                       .height = w.height,
                       .min_width = w.min_width,
                       .min_height = w.min_height,
                       .resizable = true,
                       .center = w.center};
}

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";  // "info", "warning", "error"
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> toggle_maximize(std::string_view label) = 0;
  virtual Result<void> close(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;

  virtual Result<std::optional<std::string>> read_clipboard_text() = 0;
  virtual Result<void> write_clipboard_text(const std::string& text) = 0;
  // A picture of 8-bit RGBA pixels, rows top to bottom, exactly width × height × 4 bytes.
  virtual Result<void> write_clipboard_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height) {
    (void)rgba;
    (void)width;
    (void)height;
    return fail(std::string("this window host's clipboard takes no pictures"));
  }

  // Chosen paths; none when the user cancelled.
  virtual Result<std::optional<std::vector<std::string>>> open_dialog(std::string_view parent_label,
                                                                      const OpenDialogOptions& options) = 0;
  virtual Result<std::optional<std::string>> save_dialog(std::string_view parent_label,
                                                         const SaveDialogOptions& options) = 0;
  // The label of the button pressed (the OK label, the cancel label, or "OK"/"Cancel").
  virtual Result<std::string> message_dialog(std::string_view parent_label, const MessageDialogOptions& options) = 0;

  // Ends the process and starts it again with the same arguments, once the current call has
  // answered. An error when this host cannot.
  virtual Result<void> restart() = 0;
  // Ends the program once the current call has answered: the page's answer to a quit it was
  // asked about (kCloseRequestedEvent). An error when this host cannot.
  virtual Result<void> quit() { return fail("quitting is not available in this window host"); }
};

// Sent to a window's page when the user closes the window or quits ({"quit": bool}): a page that
// listens holds unsaved work and answers itself, by closing its window or quitting, once the
// user has decided; a page that does not listen is closed at once.
inline constexpr const char* kCloseRequestedEvent = "close-requested";

}  // namespace velkor::host
