#pragma once
// The system clipboard for the interface's paste handling: whether it holds a picture, its text,
// and writing text to it.
//
// The core has no toolkit of its own. A window host that owns a clipboard (the GTK host) lends it
// through the platform's HostClipboardState for as long as its loop runs; without one the
// commands fall back to the desktop's command-line tools (wl-paste/wl-copy on Wayland, xclip on
// X11).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bridge/json.h"
#include "bridge/result.h"
#include "platform/clipboard/clipboard.h"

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

// The host's clipboard is the platform's; the commands read it through the same names.
using platform::clipboard::ClipboardAccess;
using platform::clipboard::host_clipboard;
using platform::clipboard::HostClipboardState;
using platform::clipboard::ImageInfo;

Result<ClipboardResult> get_clipboard_content(AppHandle app);
Result<void> set_clipboard_text(AppHandle app, std::string text);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::clipboard
