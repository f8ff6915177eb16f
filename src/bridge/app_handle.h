#pragma once
// The application handle that command handlers receive: events to the windows, the shared
// states and the application folder. Cheap to copy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "bridge/json.h"

#include "bridge/event_sink.h"
#include "bridge/state_registry.h"

namespace velkor {

struct AppShared {
  EventHub events;
  StateRegistry states;
  std::filesystem::path app_dir;  // the settings database folder
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

  // To every window.
  void emit(std::string_view event, const Json& payload) const;
  // To the window with this label only.
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  // Flow control for a producer of `event`: see EventSink::wait_for_room.
  bool wait_for_room(std::string_view event, std::chrono::milliseconds limit) const;

  StateRegistry& states() const { return shared_->states; }
  EventHub& events() const { return shared_->events; }
  const std::filesystem::path& app_dir() const { return shared_->app_dir; }
  explicit operator bool() const { return static_cast<bool>(shared_); }

 private:
  std::shared_ptr<AppShared> shared_;
};

// An ordered stream of messages to one page, created by the page and named by its id.
// Every message carries the next index so the page can restore the order.
class Channel {
 public:
  Channel(std::uint64_t id, std::shared_ptr<EventSink> sink) : inner_(std::make_shared<Inner>(id, std::move(sink))) {}

  std::uint64_t id() const { return inner_->id; }
  void send(const Json& message) const;
  void send_bytes(std::span<const std::uint8_t> bytes) const;
  void close() const;
  // True once the page the channel goes to has gone: whatever is sent then is lost.
  bool gone() const { return inner_->sink->gone(); }

 private:
  struct Inner {
    Inner(std::uint64_t i, std::shared_ptr<EventSink> s) : id(i), sink(std::move(s)) {}
    std::uint64_t id;
    std::shared_ptr<EventSink> sink;
    std::atomic<std::uint64_t> next{0};
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace velkor
