#pragma once
// Where events and channel messages leave the core: the window host, the test host, or a test's
// recorder. The core does not know which one listens.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace velkor {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `target` names one window label; empty means every window.
  virtual void event(std::string_view name, const Json& payload, std::optional<std::string_view> target) = 0;
  virtual void channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) = 0;
  virtual void channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) = 0;
  virtual void channel_end(std::uint64_t channel, std::uint64_t index) = 0;
  // Flow control for a producer of `event` (a terminal's output): true at once when the sink's
  // receivers of it can take more; otherwise waits up to `limit` for them to take what they were
  // given and answers whether they did. A sink that does not queue always has room.
  virtual bool wait_for_room(std::string_view /*event*/, std::chrono::milliseconds /*limit*/) { return true; }

  // True once whoever this sink stands for has gone (a closed page): work queued only to answer
  // it need not start.
  virtual bool gone() const { return false; }
};

// Fans events out to every attached sink. Sinks attach when a host starts and detach when it goes.
class EventHub final : public EventSink {
 public:
  void attach(std::shared_ptr<EventSink> sink);
  void detach(const EventSink* sink);

  void event(std::string_view name, const Json& payload, std::optional<std::string_view> target) override;
  void channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) override;
  void channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) override;
  void channel_end(std::uint64_t channel, std::uint64_t index) override;
  // Room when every attached sink has room.
  bool wait_for_room(std::string_view event, std::chrono::milliseconds limit) override;

 private:
  std::vector<std::shared_ptr<EventSink>> snapshot() const;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace velkor
