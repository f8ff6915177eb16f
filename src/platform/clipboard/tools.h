#pragma once
// The clipboard through the desktop's command-line tools, for when no window host lends its own:
// wl-paste and wl-copy in a Wayland session, xclip in an X11 one.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard/clipboard.h"

namespace velkor::platform::clipboard {

inline constexpr std::chrono::milliseconds kToolTimeout{5000};

// The session's tools, chosen when each operation runs: wl-paste/wl-copy when WAYLAND_DISPLAY is
// set and both are on PATH, else xclip when DISPLAY is set and it is on PATH. Without either
// every read answers an error naming what is missing, and so does a write.
ClipboardAccess tool_clipboard(std::chrono::milliseconds timeout = kToolTimeout);

// The size of a PNG picture from its header; nothing when `bytes` do not start one.
std::optional<ImageInfo> png_info(std::string_view bytes);

}  // namespace velkor::platform::clipboard
