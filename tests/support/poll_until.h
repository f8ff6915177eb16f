#pragma once
// Waiting on a condition that another thread (a terminal's reader, a child process) makes true:
// a generous limit, so a hang fails the test instead of blocking the suite.
#include <chrono>
#include <thread>

namespace velkor::test {

// How long a test waits for something that must happen (a child's line, a listener, a file): far
// above what the busiest machine takes, since the wait ends at the event and not at the bound,
// and still well inside the suite's time-out, so a hang fails its test with a message.
inline constexpr std::chrono::seconds kEventBound{60};

// Whether `pred` became true within `limit`, asking every 10 ms.
template <class P>
bool poll_until(P pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velkor::test
