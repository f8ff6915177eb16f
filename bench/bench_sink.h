#pragma once
// An event sink that drops every event, for benchmarks that run commands with no page listening.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/event_sink.h"

namespace velkor::bench {

class NullSink final : public EventSink {
 public:
  void event(std::string_view, const Json&, std::optional<std::string_view>) override {}
  void channel_message(std::uint64_t, std::uint64_t, const Json&) override {}
  void channel_bytes(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void channel_end(std::uint64_t, std::uint64_t) override {}
};

}  // namespace velkor::bench
