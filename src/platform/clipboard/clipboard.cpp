/*
 * Holds the clipboard a host lends behind a reader-writer lock, and sends each operation to it or
 * to the command-line tools.
 */
#include "platform/clipboard/clipboard.h"

#include "bridge/state_registry.h"
#include "platform/clipboard/tools.h"

namespace velkor::platform::clipboard {

void HostClipboardState::lend(ClipboardAccess access) {
  std::unique_lock lock(mu_);
  access_ = std::move(access);
}

void HostClipboardState::take_back() {
  std::unique_lock lock(mu_);
  access_.reset();
}

bool HostClipboardState::use(const std::function<void(const ClipboardAccess&)>& use) {
  // Shared, so several uses may run at once while lend and take_back wait. Calling either of those
  // from inside the callback would deadlock.
  std::shared_lock lock(mu_);
  if (!access_) return false;
  use(*access_);
  return true;
}

void with_clipboard(StateRegistry& states, const std::function<void(const ClipboardAccess&)>& use) {
  // A false answer means the callback has not run, so it runs once on either path.
  if (auto host = states.try_get<HostClipboardState>(); host && host->use(use)) return;
  use(tool_clipboard());
}

std::shared_ptr<HostClipboardState> host_clipboard(StateRegistry& states) {
  // A second registration keeps the first, so two callers racing here share one state.
  states.manage(std::make_shared<HostClipboardState>());
  return states.try_get<HostClipboardState>();
}

}  // namespace velkor::platform::clipboard
