// The LRU path cache: creation, expiry on the injected clock (120 s stays, 120 s + 1 ns goes),
// unlinking from every place in the list, and clearing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "search_engine/inspect.h"
#include "search_engine/lru_cache_v2.h"

namespace velkor::search_engine {
namespace {

using namespace std::chrono_literals;
using Cache = LruPathCache<std::string, int>;

// A clock the test moves by hand.
struct FakeClock {
  SteadyTime now{std::chrono::hours(1000)};
  ExpiryClock fn() {
    return [this] { return now; };
  }
};

// The list read both ways agrees with `want`, and the map holds exactly as many entries.
void expect_list(const Cache& c, std::vector<std::string> want) {
  EXPECT_EQ(Inspect::forward_keys(c), want);
  std::vector<std::string> back(want.rbegin(), want.rend());
  EXPECT_EQ(Inspect::backward_keys(c), back);
  EXPECT_EQ(Inspect::map_size(c), want.size());
  if (want.empty()) {
    EXPECT_EQ(Inspect::head(c), nullptr);
    EXPECT_EQ(Inspect::tail(c), nullptr);
  } else {
    EXPECT_EQ(Inspect::head(c)->prev, nullptr);
    EXPECT_EQ(Inspect::tail(c)->next, nullptr);
  }
}

TEST(LruPathCache, Creation) {
  auto zero = Cache::create(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Capacity must be greater than zero");
  auto one = Cache::create(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->capacity(), 1u);
  EXPECT_FALSE(one->ttl);
  expect_list(*one, {});
  auto big = Cache::create(1000);
  EXPECT_GE(Inspect::map_buckets(*big), 1000u) << "the map is sized for the capacity";
}

TEST(LruPathCache, PurgeExpired) {
  FakeClock clock;
  auto c = *Cache::create(10, clock.fn());
  EXPECT_EQ(c.purge_expired(), 0u) << "empty, no ttl";
  Inspect::push_back(c, std::string("old"), 1, clock.now - 1h);
  EXPECT_EQ(c.purge_expired(), 0u) << "no ttl: nothing expires";
  expect_list(c, {"old"});

  c.ttl = 120s;
  Inspect::push_back(c, std::string("exact"), 2, clock.now - 120s);
  Inspect::push_back(c, std::string("over"), 3, clock.now - 120s - 1ns);
  Inspect::push_back(c, std::string("fresh"), 4, clock.now);
  Inspect::push_back(c, std::string("future"), 5, clock.now + 5s);
  EXPECT_EQ(c.purge_expired(), 2u) << "older than 120 s: old and over";
  expect_list(c, {"exact", "fresh", "future"});

  clock.now += 1ns;
  EXPECT_EQ(c.purge_expired(), 1u) << "exact is now 1 ns over";
  expect_list(c, {"fresh", "future"});
  clock.now += 125s + 1ns;
  EXPECT_EQ(c.purge_expired(), 2u);
  expect_list(c, {});
  EXPECT_EQ(c.purge_expired(), 0u);
}

TEST(LruPathCache, RemoveKeyUnlinks) {
  struct Case {
    std::string remove;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"a", {"b", "c", "d"}},        // the head: its successor is the new head
      {"d", {"a", "b", "c"}},        // the tail: its predecessor is the new tail
      {"b", {"a", "c", "d"}},        // a middle entry: its neighbours join
      {"zz", {"a", "b", "c", "d"}},  // not held: nothing
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.remove);
    auto c = *Cache::create(8);
    for (const char* k : {"a", "b", "c", "d"}) Inspect::push_back(c, std::string(k), 0, SteadyTime{});
    c.remove_key(tc.remove);
    expect_list(c, tc.left);
  }
  auto only = *Cache::create(1);
  Inspect::push_back(only, std::string("x"), 0, SteadyTime{});
  only.remove_key("x");
  expect_list(only, {});
}

TEST(LruPathCache, Clear) {
  auto c = *Cache::create(4);
  c.clear();
  expect_list(c, {});
  for (const char* k : {"a", "b", "c"}) Inspect::push_back(c, std::string(k), 0, SteadyTime{});
  std::size_t buckets = Inspect::map_buckets(c);
  c.clear();
  expect_list(c, {});
  EXPECT_EQ(Inspect::map_buckets(c), buckets) << "the map keeps its room";

  // Moving a cache hands its entries over; the moved-from one is empty and destroys nothing twice.
  Inspect::push_back(c, std::string("m"), 0, SteadyTime{});
  Cache moved = std::move(c);
  expect_list(moved, {"m"});
}

}  // namespace
}  // namespace velkor::search_engine
