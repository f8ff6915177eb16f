#pragma once
// How the benchmarks time a step and summarise rounds: wall time on the steady clock, and the
// median, which one slow round (a page-cache miss, a scheduler hiccup) does not move; and how
// they stop when their set-up fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkor::bench {

// A benchmark whose set-up failed has nothing to measure: it says what and ends.
inline void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "Fatal: %s\n", what.c_str());
    std::exit(1);
  }
}

// The upper median for an even count: the rounds are few and every figure is read the same way.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace velkor::bench
