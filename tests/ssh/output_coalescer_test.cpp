// The 8 ms coalescer on a clock the test moves by hand.
#include "ssh/output_coalescer.h"

#include <gtest/gtest.h>

namespace velkor::ssh::output_coalescer {
namespace {

using namespace std::chrono_literals;
using Clock = OutputCoalescer::Clock;

struct ManualClock {
  Clock::time_point t = Clock::time_point(1000s);
  OutputCoalescer::Now fn() {
    return [this] { return t; };
  }
};

TEST(OutputCoalescer, FirstPieceGoesOutAtOnceAndLaterOnesWaitForTheInterval) {
  ManualClock clock;
  OutputCoalescer c(8ms, clock.fn());
  EXPECT_EQ(c.flush_deadline(), std::nullopt);
  EXPECT_EQ(c.push("a"), "a");
  auto first = clock.t;
  clock.t += 2ms;
  EXPECT_EQ(c.push("b"), std::nullopt);
  clock.t += 2ms;
  EXPECT_EQ(c.push("c"), std::nullopt);
  // Both wait for one hand-out 8 ms after the first.
  EXPECT_EQ(c.flush_deadline(), first + 8ms);
  clock.t = first + 8ms;
  EXPECT_EQ(c.take(), "bc");
  EXPECT_EQ(c.flush_deadline(), std::nullopt);
  // take() restarts the interval: a piece right after it waits again.
  clock.t += 1ms;
  EXPECT_EQ(c.push("d"), std::nullopt);
  EXPECT_EQ(c.flush_deadline(), first + 16ms);
  // A push once the interval is over hands out everything buffered, in order.
  clock.t = first + 16ms;
  EXPECT_EQ(c.push("e"), "de");
}

TEST(OutputCoalescer, EmptyPushesAndTakesChangeNothing) {
  ManualClock clock;
  OutputCoalescer c(8ms, clock.fn());
  EXPECT_EQ(c.push(""), std::nullopt);
  EXPECT_EQ(c.flush_deadline(), std::nullopt);
  EXPECT_EQ(c.take(), "");
  // The empty take did not count as a hand-out: the first real piece still goes out at once.
  EXPECT_EQ(c.push("x"), "x");
  clock.t += 1ms;
  EXPECT_EQ(c.push("y"), std::nullopt);
  auto due = c.flush_deadline();
  EXPECT_EQ(c.push(""), std::nullopt);
  EXPECT_EQ(c.flush_deadline(), due);
}

TEST(OutputCoalescer, QuietSpellLongerThanTheIntervalLetsThePieceThrough) {
  ManualClock clock;
  OutputCoalescer c(8ms, clock.fn());
  EXPECT_EQ(c.push("one"), "one");
  clock.t += 50ms;
  EXPECT_EQ(c.push("two"), "two");
  clock.t += 7ms;
  EXPECT_EQ(c.push("three"), std::nullopt);
}

}  // namespace
}  // namespace velkor::ssh::output_coalescer
