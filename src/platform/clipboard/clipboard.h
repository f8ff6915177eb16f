#pragma once
// The window host's clipboard, lent to the core while the host's loop runs. A host that owns a
// clipboard (the GTK window, the test host) lends its three operations here; the clipboard
// commands use whatever is lent, and fall back to the desktop's tools when nothing is.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bridge/result.h"

namespace velkor {
class StateRegistry;
}

namespace velkor::platform::clipboard {

// What a clipboard picture is made of, without its pixels.
struct ImageInfo {
  std::size_t data_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A clipboard picture's pixels: 8-bit RGBA, rows top to bottom.
struct Pixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One clipboard's operations. A read answers nothing when the clipboard holds no such content,
// and an error when it cannot be read.
struct ClipboardAccess {
  std::function<Result<std::optional<ImageInfo>>()> image;
  std::function<Result<std::optional<std::string>>()> text;
  std::function<Result<void>(const std::string&)> set_text;
  // Left empty by a clipboard that holds text only.
  std::function<Result<std::optional<Pixels>>()> pixels;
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

// Runs `use` with the host's clipboard when one is lent, else with the desktop's tools
// (tools.h).
void with_clipboard(StateRegistry& states, const std::function<void(const ClipboardAccess&)>& use);

// The registered HostClipboardState, registering it first when there is none.
std::shared_ptr<HostClipboardState> host_clipboard(StateRegistry& states);

}  // namespace velkor::platform::clipboard
