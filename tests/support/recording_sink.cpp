/*
 * Keeps what the sink is given in one list guarded by a mutex. The callbacks each build a record
 * and pass it to `add`, which appends it and wakes the waiters. The filtering readers work on a
 * copy taken under the lock, so they do not hold up threads that deliver more.
 */
#include "support/recording_sink.h"

namespace velkor::test {

void RecordingSink::add(Record r) {
  {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(r));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into a held
  // mutex.
  cv_.notify_all();
}

void RecordingSink::event(std::string_view name, const Json& payload, std::optional<std::string_view> target) {
  add({"event", std::string(name), target ? std::optional<std::string>(std::string(*target)) : std::nullopt, 0, 0,
       payload});
}

void RecordingSink::channel_message(std::uint64_t channel, std::uint64_t index, const Json& message) {
  add({"chan", "", std::nullopt, channel, index, message});
}

void RecordingSink::channel_bytes(std::uint64_t channel, std::uint64_t index, std::span<const std::uint8_t> bytes) {
  // The span only borrows its bytes, so they are copied into the payload.
  add({"bytes", "", std::nullopt, channel, index, Json(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))});
}

void RecordingSink::channel_end(std::uint64_t channel, std::uint64_t index) {
  add({"end", "", std::nullopt, channel, index, nullptr});
}

std::vector<RecordingSink::Record> RecordingSink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<RecordingSink::Record> RecordingSink::events(std::string_view name, std::string_view session_id) const {
  std::vector<Record> out;
  for (auto& r : records()) {
    // A payload without "session_id" counts as "", so a given id leaves it out.
    if (r.kind == "event" && r.name == name &&
        (session_id.empty() || r.payload.value("session_id", "") == session_id)) {
      out.push_back(r);
    }
  }
  return out;
}

std::string RecordingSink::pty_output(std::string_view session_id) const {
  std::string all;
  for (auto& r : events("pty-output", session_id)) all += r.payload["data"].get<std::string>();
  return all;
}

bool RecordingSink::wait_for(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate is tested before any sleep, so records that came earlier count and can end the
  // wait at once.
  return cv_.wait_for(lock, limit, [&] { return records_.size() >= n; });
}

}  // namespace velkor::test
