#pragma once
// Terminal output is handed to the interface at most once per interval: the first piece after a
// quiet spell goes out at once, later pieces wait and leave together at the end of the interval.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velkor::ssh::output_coalescer {

class OutputCoalescer {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `now` is the clock; tests pass their own.
  explicit OutputCoalescer(Clock::duration interval, Now now = &Clock::now);

  // Adds `bytes`; answers the whole buffer when the interval since the last hand-out has passed.
  std::optional<std::string> push(std::string bytes);
  // When the buffered bytes are due; none while the buffer is empty.
  std::optional<Clock::time_point> flush_deadline() const;
  // The whole buffer, now; empty (and nothing changes) when there is none.
  std::string take();

 private:
  Clock::duration interval_;
  Now now_;
  std::string buffer_;
  Clock::time_point last_flush_;
};

}  // namespace velkor::ssh::output_coalescer
