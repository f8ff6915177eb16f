#pragma once
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/event_sink.h"

namespace velkor::test {

// Remembers every event and channel message it is given.
class RecordingSink final : public EventSink {
 public:
  struct Record {
    std::string kind;  // "event", "chan", "bytes", "end"
    std::string name;
    std::optional<std::string> target;
    std::uint64_t channel = 0;
    std::uint64_t index = 0;
    Json payload;
  };

  void event(std::string_view name, const Json& payload, std::optional<std::string_view> target) override;
  void channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) override;
  void channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) override;
  void channel_end(std::uint64_t channel, std::uint64_t index) override;
  // Stands for a page that has closed from now on.
  void set_gone() { gone_ = true; }
  bool gone() const override { return gone_.load(); }

  std::vector<Record> records() const;
  // The events called `name`; only those whose payload names `session_id` when one is given.
  std::vector<Record> events(std::string_view name, std::string_view session_id = {}) const;
  // Everything the terminal `session_id` has printed so far, from its "pty-output" events.
  std::string pty_output(std::string_view session_id) const;
  // Waits until at least `n` records arrived.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  void add(Record r);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Record> records_;
  std::atomic<bool> gone_{false};
};

}  // namespace velkor::test
