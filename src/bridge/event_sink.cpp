/*
 * Passes each event and channel message to the sinks attached at that moment, in attach order, on
 * the caller's thread.
 */
#include "bridge/event_sink.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velkor {

void EventHub::attach(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mu_);
  sinks_.push_back(std::move(sink));
}

void EventHub::detach(const EventSink* sink) {
  std::lock_guard lock(mu_);
  // Attaching does not check for duplicates, so a sink attached twice loses both entries here; an
  // unknown one changes nothing.
  std::erase_if(sinks_, [&](const auto& s) { return s.get() == sink; });
}

std::vector<std::shared_ptr<EventSink>> EventHub::snapshot() const {
  std::lock_guard lock(mu_);
  // The copied pointers keep a sink alive through a loop already running, even if it is detached
  // meanwhile.
  return sinks_;
}

// Sinks are called outside the lock so that one may detach itself from inside a callback.
void EventHub::event(std::string_view name, const Json& payload, std::optional<std::string_view> target) {
  for (auto& s : snapshot()) s->event(name, payload, target);
}
void EventHub::channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) {
  for (auto& s : snapshot()) s->channel_message(channel, index, message);
}
void EventHub::channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  for (auto& s : snapshot()) s->channel_bytes(channel, index, bytes);
}
void EventHub::channel_end(std::uint64_t channel, std::uint64_t index) {
  for (auto& s : snapshot()) s->channel_end(channel, index);
}
bool EventHub::wait_for_room(std::string_view event, std::chrono::milliseconds limit) {
  for (auto& s : snapshot()) {
    // Each sink gets the full limit in turn, so two sinks at 100 ms can take about 200 ms.
    if (!s->wait_for_room(event, limit)) return false;
  }
  return true;
}

}  // namespace velkor
