/*
 * Forwards events and channel messages to the sinks behind the handles. JSON messages, byte
 * messages and the end of a channel draw their numbers from one counter, so they form a single
 * sequence: after a message numbered 4, `close` sends 5.
 */
#include "bridge/app_handle.h"

#include <nlohmann/json.hpp>

namespace velkor {

void AppHandle::emit(std::string_view event, const Json& payload) const {
  if (shared_) shared_->events.event(event, payload, std::nullopt);
}

void AppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  if (shared_) shared_->events.event(event, payload, label);
}

bool AppHandle::wait_for_room(std::string_view event, std::chrono::milliseconds limit) const {
  // Without shared state there is nothing to wait for, so the answer is true at once.
  return !shared_ || shared_->events.wait_for_room(event, limit);
}

void Channel::send(const Json& message) const {
  inner_->sink->channel_message(inner_->id, inner_->next.fetch_add(1), message);
}

void Channel::send_bytes(std::span<const std::uint8_t> bytes) const {
  inner_->sink->channel_bytes(inner_->id, inner_->next.fetch_add(1), bytes);
}

void Channel::close() const { inner_->sink->channel_end(inner_->id, inner_->next.fetch_add(1)); }

}  // namespace velkor
