#include "ssh/output_coalescer.h"

#include <utility>

namespace velkor::ssh::output_coalescer {

OutputCoalescer::OutputCoalescer(Clock::duration interval, Now now) : interval_(interval), now_(std::move(now)) {
  // Set back past one interval so the very first push goes out at once.
  last_flush_ = now_() - interval_ - std::chrono::milliseconds(1);
}

std::optional<std::string> OutputCoalescer::push(std::string bytes) {
  if (bytes.empty()) return std::nullopt;
  // After a hand-out the buffer is empty: the bytes become it without a copy.
  if (buffer_.empty()) {
    buffer_ = std::move(bytes);
  } else {
    buffer_.append(bytes);
  }
  auto t = now_();
  if (t - last_flush_ < interval_) return std::nullopt;
  last_flush_ = t;
  return std::exchange(buffer_, std::string());
}

std::optional<OutputCoalescer::Clock::time_point> OutputCoalescer::flush_deadline() const {
  if (buffer_.empty()) return std::nullopt;
  return last_flush_ + interval_;
}

std::string OutputCoalescer::take() {
  if (buffer_.empty()) return {};
  last_flush_ = now_();
  return std::exchange(buffer_, std::string());
}

}  // namespace velkor::ssh::output_coalescer
