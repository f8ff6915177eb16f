#pragma once
// The system clipboard for the interface's paste handling: whether it holds a picture, its text,
// and writing text to it.
//
// The core has no toolkit of its own. A window host that owns a clipboard (the GTK host) lends it
// through HostClipboardState for as long as its loop runs; without one the commands fall back to
// the desktop's command-line tools (wl-paste/wl-copy on Wayland, xclip on X11).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace velkor {
class AppHandle;
class StateRegistry;
}  // namespace velkor
namespace velkor::bridge {
class CommandTable;
}

namespace velkor::commands::clipboard {

struct ClipboardImage {
  std::vector<std::uint8_t> rgba_data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
void to_json(Json& j, const ClipboardImage& i);

struct ClipboardResult {
  bool has_image = false;
  // The pixels are not sent: the interface takes pictures from the clipboard by other commands.
  std::optional<ClipboardImage> image;
  std::optional<std::string> text;
};
void to_json(Json& j, const ClipboardResult& r);

// What a clipboard picture is made of, without its pixels.
struct ImageInfo {
  std::size_t data_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One clipboard's three operations. A read answers nothing when the clipboard holds no such
// content, and an error when it cannot be read.
struct ClipboardAccess {
  std::function<Result<std::optional<ImageInfo>>()> image;
  std::function<Result<std::optional<std::string>>()> text;
  std::function<Result<void>(const std::string&)> set_text;
};

// The window host's clipboard, while the host lends it.
class HostClipboardState {
 public:
  void lend(ClipboardAccess access);
  // Waits for calls in progress; the host must still answer them (call it after the host has
  // stopped taking new work, so that those calls end at once).
  void take_back();
  // Runs `use` with the lent clipboard, which stays lent meanwhile; false when none is lent.
  bool use(const std::function<void(const ClipboardAccess&)>& use);

 private:
  std::shared_mutex mu_;
  std::optional<ClipboardAccess> access_;
};

// The registered HostClipboardState, registering it first when there is none.
std::shared_ptr<HostClipboardState> host_clipboard(StateRegistry& states);

Result<ClipboardResult> get_clipboard_content(AppHandle app);
Result<void> set_clipboard_text(AppHandle app, std::string text);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::clipboard
